/*
 * Models a file system for tests of a save, in which every file and folder has a durable state and
 * a current one, and every write, cut and name change since the last flush is logged under one
 * shared order number. TModelSystem hands out TTarget handles for the existing file and TNew
 * handles for the save's new files, which all work on the one TState. Each of their operations
 * first goes through Call or Fails, which log it and can fail it by its position, and ends with
 * AfterEffect, which can run another program's action or cut the power by copying the state and
 * throwing TPowerCut. After a cut, StatesAfterCut rebuilds the disks that could be found by
 * keeping or losing each pending change, and StateAfterKill gives the disk as it stands once the
 * process dies.
 */
#include "ModelFileSystem.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "InOutError.h"
#include "SaveErrors.h"

namespace {

// A write or a cut of a file's content since its last flush.
struct TPendingWrite {
  // Where the write starts; a cut leaves it at 0 and does not use it.
  std::uint64_t Offset = 0;
  TBytes Bytes;
  // When set, the entry is a cut to this size, and Offset and Bytes play no part.
  std::optional<std::uint64_t> CutTo;
  // Comes from the one counter shared by file and folder changes, so a power cut can keep or lose
  // changes by their order.
  std::size_t Order = 0;
};

// A change of a folder's names since its last flush, kept or lost as one: a name given a file,
// or taken away (file -1); a rename is both at once.
struct TNameChange {
  // Applied in order, so in a rename the new name is set before the old one is erased.
  std::vector<std::pair<std::string, int>> Names;
  std::size_t Order = 0;
};

// Current is always Durable with every pending change applied; a cut keeps any subset of Pending
// on top of Durable. Changes counts writes and cuts and is reported as the identity's change time.
struct TFileNode {
  TBytes Durable;
  TBytes Current;
  std::vector<TPendingWrite> Pending;
  TModelAttributes Attributes;
  std::int64_t Changes = 0;
  bool GoesAtKill = false;  // deleted when its handle closes, however the program ends
  // Set by a Windows lock of an opened target and cleared by its Flush or destructor; while set,
  // OtherProgramLocks adds nothing.
  bool LockedBySave = false;
  std::set<std::uint64_t> OthersLocks;  // bytes that another program locked
};

// Durable and Current map names to file numbers. When TakesNewFiles is false MakeNewFile makes
// nothing; when OnlyGrows is set, named new files are refused and the target is reported as not
// replaceable.
struct TFolderNode {
  std::map<std::string, int> Durable;
  std::map<std::string, int> Current;
  std::vector<TNameChange> Pending;
  bool TakesNewFiles = true;
  bool OnlyGrows = false;
  // Made by the save, and its parent not flushed since: its name is a change like any other.
  std::optional<std::size_t> MadeOrder;
};

// A cut only resizes. A write first grows the content to its end, padding with zeros: a 3-byte
// write at offset 6 into 4 bytes gives 9 bytes, with bytes 4 and 5 zero.
void Apply(TBytes& content, const TPendingWrite& write) {
  if (write.CutTo) {
    content.resize(static_cast<std::size_t>(*write.CutTo));
    return;
  }
  const std::size_t end = static_cast<std::size_t>(write.Offset) + write.Bytes.size();
  if (content.size() < end) {
    content.resize(end);
  }
  std::copy(write.Bytes.begin(), write.Bytes.end(),
            content.begin() + static_cast<std::ptrdiff_t>(write.Offset));
}

void Apply(std::map<std::string, int>& names, const TNameChange& change) {
  for (const auto& [name, file] : change.Names) {
    if (file < 0) {
      names.erase(name);
    } else {
      names[name] = file;
    }
  }
}

// Eight lowercase hex digits, zero-padded: 26 gives "0000001a"; the buffer holds the eight digits
// and the ending null.
std::string Hex(unsigned value) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", value);
  return digits;
}

}  // namespace

// Everything the model changes, copied whole at a cut. File numbers start at 1, so 0 can mean no
// file; NextHidden is advanced by every hidden name drawn, whether used or not.
struct TModelSystem::TState {
  std::map<int, TFileNode> Files;
  std::map<std::string, TFolderNode> Folders;
  std::set<int> Held;  // targets that a Windows save holds open, which no rename replaces
  int NextFile = 1;
  unsigned NextHidden = 1;
  std::size_t NextOrder = 0;

  // An unknown folder raises path-not-found, so every name change needs its folder to exist.
  TFolderNode& Folder(const std::string& folder) {
    const auto found = Folders.find(folder);
    if (found == Folders.end()) {
      throw EInOutError(ioErrorPathNotFound);
    }
    return found->second;
  }
  // Looks only at current names, not durable ones.
  std::optional<int> FileAt(const std::string& path) const {
    const auto folder = Folders.find(ModelFolderOf(path));
    if (folder == Folders.end()) {
      return std::nullopt;
    }
    const auto entry = folder->second.Current.find(ModelNameOf(path));
    return entry == folder->second.Current.end() ? std::nullopt : std::optional(entry->second);
  }
  // Counts every current name in every folder that points at file; OpenTarget reports other links
  // when this is above 1.
  int Links(int file) const {
    int links = 0;
    for (const auto& [name, folder] : Folders) {
      links +=
          static_cast<int>(std::count_if(folder.Current.begin(), folder.Current.end(),
                                         [&](const auto& entry) { return entry.second == file; }));
    }
    return links;
  }
  // The volume is fixed and the number is the file number's low two bytes, so file 1 gives 1 and
  // 0. Size and change time come from the current content and change count, so any write or cut
  // changes the identity.
  TFileIdentity Identity(int file) const {
    TFileIdentity identity{};
    identity.Known = true;
    identity.Volume = 7;
    identity.Number[0] = static_cast<std::uint8_t>(file);
    identity.Number[1] = static_cast<std::uint8_t>(file >> 8);
    identity.Size = static_cast<std::int64_t>(Files.at(file).Current.size());
    identity.ChangeTime = Files.at(file).Changes;
    return identity;
  }
  int NewFile(TModelAttributes attributes) {
    const int file = NextFile++;
    Files[file].Attributes = attributes;
    return file;
  }
  // Applies at once to the current names but logs the whole change under one order, so a cut keeps
  // or loses a rename as a single step.
  void Change(const std::string& path, std::vector<std::pair<std::string, int>> names) {
    TFolderNode& folder = Folder(ModelFolderOf(path));
    TNameChange change{std::move(names), NextOrder++};
    Apply(folder.Current, change);
    folder.Pending.push_back(std::move(change));
  }
  void Name(const std::string& path, int file) { Change(path, {{ModelNameOf(path), file}}); }
  void Remove(const std::string& path) { Change(path, {{ModelNameOf(path), -1}}); }
  // Both names are changed in the folder of to, so from's name is erased there.
  void Rename(const std::string& from, const std::string& to, int file) {
    Change(to, {{ModelNameOf(to), file}, {ModelNameOf(from), -1}});
  }
  // Makes the names durable, and clears the made-order of each folder directly under this one, as
  // its name here is now on disk. The path check matters because the folder of "/" is "/" itself.
  void FlushFolder(const std::string& folder) {
    TFolderNode& node = Folder(folder);
    node.Durable = node.Current;
    node.Pending.clear();
    for (auto& [path, child] : Folders) {
      if (path != folder && ModelFolderOf(path) == folder) {
        child.MadeOrder.reset();
      }
    }
  }
  // A write reaches the disk in parts: each half of it may be lost or kept on its own, so that
  // a cut can leave a file written in part.
  void Write(int file, std::uint64_t offset, const TBytes& bytes) {
    // A write of 5 bytes at offset 10 becomes pieces [10,12) and [12,15) with two orders; a 1-byte
    // write has an empty first half, which is skipped. An empty write logs nothing but still
    // counts as a change.
    TFileNode& node = Files.at(file);
    const std::size_t half = bytes.size() / 2;
    for (const auto& [from, to] :
         {std::pair{std::size_t{0}, half}, std::pair{half, bytes.size()}}) {
      if (to > from) {
        TPendingWrite write{offset + from,
                            TBytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(to)),
                            std::nullopt, NextOrder++};
        Apply(node.Current, write);
        node.Pending.push_back(std::move(write));
      }
    }
    ++node.Changes;
  }
  void CutTo(int file, std::uint64_t size) {
    TFileNode& node = Files.at(file);
    // A cut is logged with offset 0 and no bytes.
    TPendingWrite cut{0, {}, size, NextOrder++};
    Apply(node.Current, cut);
    node.Pending.push_back(std::move(cut));
    ++node.Changes;
  }
  // Only content becomes durable; the file's names wait for its folder's flush.
  void Flush(int file) {
    TFileNode& node = Files.at(file);
    node.Durable = node.Current;
    node.Pending.clear();
  }
  std::string HiddenName(const std::string& folder, const std::string& forName, TModelKind kind,
                         TNewFileKind newKind) {
    const std::string name = ModelNameOf(forName);
    // Draws suffixes until one names no current file; on Windows the name ends in .copy for a
    // safety copy and .tmp otherwise, on Linux it has no ending.
    for (;;) {
      const std::string suffix = Hex(NextHidden++);
      const std::string path = kind == mkWindows ? folder + "/~" + name + ".quillbrand-" + suffix +
                                                       (newKind == nkSafetyCopy ? ".copy" : ".tmp")
                                                 : folder + "/." + name + ".quillbrand-" + suffix;
      if (!FileAt(path)) {
        return path;
      }
    }
  }
};

// "/a/b" gives "/a" and "/a" gives "/"; "/" itself gives "/".
std::string ModelFolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The part after the last slash: "/a/b" gives "b".
std::string ModelNameOf(const std::string& path) {
  return path.substr(path.find_last_of('/') + 1);
}

// The same lookup as the state's, on a rebuilt disk.
std::optional<int> TModelDisk::FileAt(const std::string& path) const {
  const auto folder = Folders.find(ModelFolderOf(path));
  if (folder == Folders.end()) {
    return std::nullopt;
  }
  const auto entry = folder->second.find(ModelNameOf(path));
  return entry == folder->second.end() ? std::nullopt : std::optional(entry->second);
}

std::optional<TBytes> TModelDisk::ContentAt(const std::string& path) const {
  const std::optional<int> file = FileAt(path);
  return file ? std::optional(Contents.at(*file)) : std::nullopt;
}

// Empty when the folder is not on this disk, as when a folder the save made was lost; names come
// in map order.
std::vector<std::string> TModelDisk::Names(const std::string& folder) const {
  std::vector<std::string> names;
  if (const auto found = Folders.find(folder); found != Folders.end()) {
    for (const auto& [name, file] : found->second) {
      names.push_back(name);
    }
  }
  return names;
}

// The target as the model looked at it.
class TModelSystem::TTarget : public TTargetFile {
 public:
  // file is 0 when nothing was at the path.
  TTarget(TModelSystem& system, TTargetLook look, int file)
      : system_(system), look_(std::move(look)), file_(file) {}
  // Drops the save's lock and its hold on the file, but changes nothing once the power has been
  // cut.
  ~TTarget() override {
    if (file_ > 0 && !system_.cut_) {
      system_.state_->Files.at(file_).LockedBySave = false;
      system_.state_->Held.erase(file_);
    }
  }

  const TTargetLook& Look() const override { return look_; }
  int File() const { return file_; }

  // False only when the options quietly give another owner at some stage; Call may raise the
  // failing code first.
  bool NewFileCouldTakeAll() const override {
    system_.Call("NewFileCouldTakeAll");
    const bool all = !system_.options_.QuietlyAnotherOwnerAt;
    system_.AfterEffect();
    return all;
  }

  // On Windows OpenTarget already holds the file, so only after LetGo is it opened by name again.
  // If the name now leads to another file, Windows raises ESaveTargetChanged and Linux access
  // denied; a reopened file is held on either kind.
  void OpenForWriting() override {
    system_.Call("OpenForWriting " + look_.Path);
    TState& state = *system_.state_;
    const bool windows = system_.options_.Kind == mkWindows;
    // Opened by name again: without /proc on Linux, after the save let go of it on Windows.
    if (windows ? !state.Held.contains(file_) : !system_.options_.ProcessFdsVisible) {
      const std::optional<int> there = state.FileAt(look_.Path);
      if (!there || *there != file_) {
        if (windows) {
          throw ESaveTargetChanged();
        }
        throw EInOutError(ioErrorAccessDenied);
      }
      state.Held.insert(file_);
    }
    opened_ = true;
    system_.AfterEffect();
  }

  // Refused when the options refuse locks, or on Windows when another program holds any byte; only
  // an opened Windows target is marked as locked by the save.
  bool Lock() override {
    system_.Call("Lock " + look_.Path);
    TFileNode& node = system_.state_->Files.at(file_);
    const bool windows = system_.options_.Kind == mkWindows;
    const bool locked = !system_.options_.RefusesLocks && (!windows || node.OthersLocks.empty());
    if (locked && opened_ && windows) {
      node.LockedBySave = true;
    }
    system_.AfterEffect();
    return locked;
  }

  // Reads the current content, stopping at its end, and returns how many bytes it gave; 0 at or
  // past the end.
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) override {
    system_.Call("ReadAt " + look_.Path);
    const TBytes& content = system_.state_->Files.at(file_).Current;
    std::size_t count = 0;
    for (; count < bytes.size() && offset + count < content.size(); ++count) {
      bytes[count] = content[static_cast<std::size_t>(offset + count)];
    }
    system_.AfterEffect();
    return count;
  }

  // Only Windows honours other programs' locks. A 10-byte write at offset 100 with a locked byte
  // at 104 writes the first 4 bytes, sets written to 4 and raises lock violation, without reaching
  // AfterEffect.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
               std::size_t& written) override {
    system_.Call("WriteAt " + look_.Path);
    TState& state = *system_.state_;
    written = bytes.size();
    // Another program's lock on Windows stops the write at its first locked byte.
    if (system_.options_.Kind == mkWindows) {
      for (const std::uint64_t locked : state.Files.at(file_).OthersLocks) {
        if (locked >= offset && locked < offset + bytes.size()) {
          written = std::min(written, static_cast<std::size_t>(locked - offset));
        }
      }
    }
    if (written > 0) {
      state.Write(file_, offset,
                  TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(written)));
    }
    if (written < bytes.size()) {
      throw EInOutError(ioErrorLockViolation);
    }
    system_.AfterEffect();
  }

  // Only shortens: when the file is not longer than size, nothing is logged and the identity stays
  // as it was.
  bool CutTo(std::uint64_t size) override {
    system_.Call("CutTo " + look_.Path);
    TState& state = *system_.state_;
    const bool longer = state.Files.at(file_).Current.size() > size;
    if (longer) {
      state.CutTo(file_, size);
    }
    system_.AfterEffect();
    return longer;
  }

  // Flushing the content also drops the save's lock, so another program can lock the file again.
  void Flush() override {
    system_.Call("Flush " + look_.Path);
    system_.state_->Flush(file_);
    system_.state_->Files.at(file_).LockedBySave = false;
    system_.AfterEffect();
  }

  // After this, a rename over the target is no longer refused, and a Windows OpenForWriting opens
  // by name again.
  void LetGo() override {
    system_.Call("LetGo " + look_.Path);
    system_.state_->Held.erase(file_);
    system_.AfterEffect();
  }

 private:
  TModelSystem& system_;
  TTargetLook look_;
  int file_;
  bool opened_ = false;
};

// A new file of the save's.
class TModelSystem::TNew : public TNewFile {
 public:
  // An empty hidden name means the file was made unnamed.
  TNew(TModelSystem& system, int file, std::string folder, std::string forName, std::string hidden)
      : system_(system),
        file_(file),
        folder_(std::move(folder)),
        forName_(std::move(forName)),
        hidden_(std::move(hidden)) {}
  // Let go, it is deleted through its own handle, unless it has its place or is kept.
  ~TNew() override {
    // An unnamed file that was never placed has no name to remove.
    if (!system_.cut_ && !placed_ && !kept_ && !deleted_ && !hidden_.empty()) {
      system_.state_->Remove(hidden_);
    }
  }

  // The owner is given at csWhileEmpty on Windows and at csWithContent on Linux, and the mode
  // always at csWithContent. If QuietlyAnotherOwnerAt names this stage, the owner becomes 4242 and
  // coCannotCarry is returned; at a stage where nothing is given the result is coAllStuck.
  TCarryOutcome Carry(const TTargetFile& target, TCarryStage stage) override {
    system_.Call("Carry " + std::string(stage == csWhileEmpty ? "while empty" : "with content"));
    TState& state = *system_.state_;
    TModelAttributes& made = state.Files.at(file_).Attributes;
    const int from = dynamic_cast<const TTarget&>(target).File();
    // Where there is no target the file keeps what a new file has.
    const TModelAttributes wanted = from > 0 ? state.Files.at(from).Attributes : made;
    // Windows gives the owner before the content, Linux after it.
    const bool ownerNow = (stage == csWhileEmpty) == (system_.options_.Kind == mkWindows);
    if (ownerNow) {
      made.Owner = system_.options_.QuietlyAnotherOwnerAt == stage ? 4242 : wanted.Owner;
    }
    if (stage == csWithContent) {
      made.Mode = wanted.Mode;
    }
    const bool stuck = (!ownerNow || made.Owner == wanted.Owner) &&
                       (stage != csWithContent || made.Mode == wanted.Mode);
    system_.AfterEffect();
    return stuck ? coAllStuck : coCannotCarry;
  }

  // Copies the original's attributes but keeps only the permission bits, so mode 04755 becomes
  // 0755; with nothing at path it raises file-not-found.
  void CarryAsBackupOf(const std::string& path) override {
    system_.Call("CarryAsBackupOf " + path);
    TState& state = *system_.state_;
    const std::optional<int> original = state.FileAt(path);
    if (!original) {
      throw EInOutError(ioErrorFileNotFound);
    }
    TModelAttributes& made = state.Files.at(file_).Attributes;
    made = state.Files.at(*original).Attributes;
    made.Mode &= 0777;
    system_.AfterEffect();
  }

  // Goes through the state's Write, so it too reaches the disk in two halves; no locks are
  // checked.
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    system_.Call("WriteAt " + Where());
    system_.state_->Write(file_, offset, TBytes(bytes.begin(), bytes.end()));
    system_.AfterEffect();
  }

  void Flush() override {
    system_.Call("Flush " + Where());
    system_.state_->Flush(file_);
    system_.AfterEffect();
  }

  // Checks in order: another folder is refused as not-same-device, a held target as a sharing
  // violation, a taken name without replace as taken. Only an outcome of noNamed marks the file
  // placed and drops its hidden name.
  TNaming Name(const std::string& name, bool replace) override {
    system_.Call("Name " + name + (replace ? " replacing" : ""));
    TState& state = *system_.state_;
    TNaming naming;
    const std::optional<int> there = state.FileAt(name);
    if (ModelFolderOf(name) != folder_) {
      naming = {noRefused, ioErrorNotSameDevice};
    } else if (there && state.Held.contains(*there)) {
      naming = {noRefused, ioErrorSharingViolation};
    } else if (there && !replace) {
      naming = {noTaken, ioErrorFileExists};
    } else if (hidden_.empty() && replace) {
      // An unnamed file is linked to a hidden name, which is renamed over the target.
      hidden_ = state.HiddenName(folder_, forName_, system_.options_.Kind, nkContent);
      state.Name(hidden_, file_);
      state.Rename(hidden_, name, file_);
    } else if (hidden_.empty()) {
      state.Name(name, file_);
    } else {
      state.Rename(hidden_, name, file_);
    }
    if (naming.Outcome == noNamed) {
      hidden_.clear();
      placed_ = true;
      name_ = name;
    }
    system_.AfterEffect();
    return naming;
  }

  // Flushes the folder's names on both kinds, unlike TModelSystem::FlushFolder, which does nothing
  // on Windows.
  void Settle() override {
    system_.Call("Settle " + Where());
    system_.state_->FlushFolder(folder_);
    system_.AfterEffect();
  }

  // A failing delete says why, as its contract has it, rather than raise.
  std::int32_t Delete() override {
    // Uses Fails rather than Call, so the chosen failure returns failingCode_ instead of raising,
    // yet AfterEffect can still cut.
    if (system_.Fails("Delete " + Where())) {
      system_.AfterEffect();
      return system_.failingCode_;
    }
    // An unnamed file has no name to remove but still counts as deleted, so its destructor does
    // nothing.
    if (!Where().empty()) {
      system_.state_->Remove(Where());
    }
    deleted_ = true;
    system_.AfterEffect();
    return 0;
  }

  // Leaving a file where it is cannot fail.
  void Keep() override {
    // The result is ignored: the call is logged and counted, so a failure chosen here has no
    // effect.
    system_.Fails("Keep " + Where());
    kept_ = true;
    system_.AfterEffect();
  }

  std::string Path() const override { return Where(); }

 private:
  // Empty for an unnamed file not yet placed.
  std::string Where() const { return placed_ ? name_ : hidden_; }

  TModelSystem& system_;
  int file_;
  std::string folder_;
  std::string forName_;  // the file whose name the hidden name takes
  std::string hidden_;   // its hidden name, while it has one
  std::string name_;     // its name, once placed
  bool placed_ = false;
  bool kept_ = false;
  bool deleted_ = false;
};

TModelSystem::TModelSystem(TModelOptions options)
    : options_(options), state_(std::make_unique<TState>()) {}

TModelSystem::~TModelSystem() = default;

// A folder set up here has no made-order, so no cut loses it.
void TModelSystem::AddFolder(const std::string& folder, bool takesNewFiles, bool onlyGrows) {
  TFolderNode& node = state_->Folders[folder];
  node.TakesNewFiles = takesNewFiles;
  node.OnlyGrows = onlyGrows;
}

// Content and name are durable at once, leaving nothing pending.
int TModelSystem::AddFile(const std::string& path, const TBytes& content,
                          TModelAttributes attributes) {
  const int file = state_->NewFile(attributes);
  TFileNode& node = state_->Files.at(file);
  node.Durable = node.Current = content;
  AddLink(path, file);
  return file;
}

// A second name for a file makes OpenTarget report other links.
void TModelSystem::AddLink(const std::string& path, int file) {
  TFolderNode& folder = state_->Folder(ModelFolderOf(path));
  folder.Durable[ModelNameOf(path)] = file;
  folder.Current[ModelNameOf(path)] = file;
}

// For the test's own checks: it is not logged, cannot fail and cannot cut.
TFileIdentity TModelSystem::IdentityNow(const std::string& path) const {
  const std::optional<int> file = state_->FileAt(path);
  return file ? state_->Identity(*file) : TFileIdentity{};
}

// Calls are counted from 1, so a failing_ of 3 makes the third logged call raise failingCode_.
void TModelSystem::Call(const std::string& what) {
  if (Fails(what)) {
    throw EInOutError(failingCode_);
  }
}

bool TModelSystem::Fails(const std::string& what) {
  calls_.push_back(what);
  return calls_.size() == failing_;
}

// At the same count another program acts before the cut. The state is copied before TPowerCut is
// thrown, so what destructors and recovery change afterwards is not in what StatesAfterCut and
// StateAfterKill read.
void TModelSystem::AfterEffect() {
  if (calls_.size() == otherAfter_ && other_) {
    other_(*this);
  }
  if (calls_.size() == cutAfter_ && !cut_) {
    atCut_ = std::make_unique<TState>(*state_);
    cut_ = true;
    throw TPowerCut();
  }
}

// Counts each write half, cut, name change and made folder, the same changes StatesAfterCut
// chooses among, so a test can pick its limit.
std::size_t TModelSystem::PendingChanges() const {
  const TState& state = atCut_ ? *atCut_ : *state_;
  std::size_t count = 0;
  for (const auto& [id, file] : state.Files) {
    count += file.Pending.size();
  }
  for (const auto& [name, folder] : state.Folders) {
    count += folder.Pending.size() + (folder.MadeOrder ? 1 : 0);
  }
  return count;
}

std::vector<TModelDisk> TModelSystem::StatesAfterCut(std::size_t limit) const {
  const TState& state = atCut_ ? *atCut_ : *state_;
  // Every change since a flush, in the order in which it was made.
  std::vector<std::size_t> orders;
  for (const auto& [id, file] : state.Files) {
    for (const TPendingWrite& write : file.Pending) {
      orders.push_back(write.Order);
    }
  }
  for (const auto& [name, folder] : state.Folders) {
    for (const TNameChange& change : folder.Pending) {
      orders.push_back(change.Order);
    }
    if (folder.MadeOrder) {
      orders.push_back(*folder.MadeOrder);
    }
  }
  std::sort(orders.begin(), orders.end());
  const std::size_t count = orders.size();
  std::vector<std::vector<bool>> choices;
  // Up to limit changes, every subset is tried: 3 changes give 8 disks. Above it, only none, all,
  // and for each change all but it, it alone and the prefix ending at it: 20 changes give 62
  // choices, some of them the same.
  if (count <= limit) {
    for (std::size_t mask = 0; mask < (std::size_t{1} << count); ++mask) {
      std::vector<bool> kept(count);
      for (std::size_t i = 0; i < count; ++i) {
        kept[i] = (mask >> i & 1) != 0;
      }
      choices.push_back(kept);
    }
  } else {
    choices.push_back(std::vector<bool>(count, false));
    choices.push_back(std::vector<bool>(count, true));
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<bool> lost(count, true);
      lost[i] = false;
      choices.push_back(lost);
      std::vector<bool> alone(count, false);
      alone[i] = true;
      choices.push_back(alone);
      std::vector<bool> prefix(count, false);
      std::fill(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(i + 1), true);
      choices.push_back(prefix);
    }
  }
  // Orders are unique, so lower_bound finds the change itself.
  const auto keptAt = [&](const std::vector<bool>& kept, std::size_t order) {
    return kept[static_cast<std::size_t>(std::lower_bound(orders.begin(), orders.end(), order) -
                                         orders.begin())];
  };
  std::vector<TModelDisk> disks;
  for (const std::vector<bool>& kept : choices) {
    TModelDisk disk;
    for (const auto& [id, file] : state.Files) {
      TBytes content = file.Durable;
      for (const TPendingWrite& write : file.Pending) {
        if (keptAt(kept, write.Order)) {
          Apply(content, write);
        }
      }
      disk.Contents[id] = content;
      // Attributes are taken as they stand; a cut never loses them.
      disk.Attributes[id] = file.Attributes;
    }
    // A folder is there where it and every folder above it that the save made was kept.
    const auto folderKept = [&](std::string path) {
      for (;; path = ModelFolderOf(path)) {
        const auto found = state.Folders.find(path);
        if (found != state.Folders.end() && found->second.MadeOrder &&
            !keptAt(kept, *found->second.MadeOrder)) {
          return false;
        }
        if (path == "/") {
          return true;
        }
      }
    };
    for (const auto& [name, folder] : state.Folders) {
      if (!folderKept(name)) {
        continue;
      }
      std::map<std::string, int> names = folder.Durable;
      for (const TNameChange& change : folder.Pending) {
        if (keptAt(kept, change.Order)) {
          Apply(names, change);
        }
      }
      disk.Folders[name] = names;
    }
    disks.push_back(std::move(disk));
  }
  return disks;
}

// Everything current lasts, but names of files marked to go at kill are dropped, as closing their
// handles deletes them.
TModelDisk TModelSystem::StateAfterKill() const {
  const TState& state = atCut_ ? *atCut_ : *state_;
  TModelDisk disk;
  for (const auto& [id, file] : state.Files) {
    disk.Contents[id] = file.Current;
    disk.Attributes[id] = file.Attributes;
  }
  for (const auto& [name, folder] : state.Folders) {
    std::map<std::string, int> names = folder.Current;
    std::erase_if(names,
                  [&](const auto& entry) { return state.Files.at(entry.second).GoesAtKill; });
    disk.Folders[name] = names;
  }
  return disk;
}

// The new file, with default attributes, is durable at once and takes the name in both maps, so
// nothing is pending and the identity at path changes; the old file stays among the files.
void TModelSystem::OtherProgramReplaces(const std::string& path, const TBytes& content) {
  const int file = state_->NewFile({});
  TFileNode& node = state_->Files.at(file);
  node.Durable = node.Current = content;
  TFolderNode& folder = state_->Folder(ModelFolderOf(path));
  folder.Durable[ModelNameOf(path)] = file;
  folder.Current[ModelNameOf(path)] = file;
}

// Nothing happens when no file is at path or the save holds its lock; each call locks one byte.
void TModelSystem::OtherProgramLocks(const std::string& path, std::uint64_t offset) {
  const std::optional<int> file = state_->FileAt(path);
  if (file && !state_->Files.at(*file).LockedBySave) {
    state_->Files.at(*file).OthersLocks.insert(offset);
  }
}

std::unique_ptr<TTargetFile> TModelSystem::OpenTarget(const std::string& path) {
  Call("OpenTarget " + path);
  TState& state = *state_;
  TTargetLook look;
  look.Path = path;
  look.Folder = ModelFolderOf(path);
  const TFolderNode& folder = state.Folder(look.Folder);
  const std::optional<int> file = state.FileAt(path);
  look.Named = true;
  look.Facts.Exists = file.has_value();
  look.Facts.FolderTakesNewFile = folder.TakesNewFiles;
  // 0 when the folder takes new files, else the options' refusal code, falling back to access
  // denied.
  look.FolderRefusal = folder.TakesNewFiles          ? 0
                       : options_.FolderRefusal != 0 ? options_.FolderRefusal
                                                     : ioErrorAccessDenied;
  look.FolderOnlyGrows = folder.OnlyGrows;
  if (file) {
    look.Identity = state.Identity(*file);
    look.AtPath = look.Identity;
    look.Facts.OtherLinks = state.Links(*file) > 1;
    look.Facts.HeldOpen = options_.HeldOpen;
    look.Facts.FolderLetsItBeReplaced = !folder.OnlyGrows;
    look.Facts.NewFileCannotBeIt = options_.NewFileCannotBeIt;
    look.Facts.TrialChangesFolder = options_.TrialChangesFolder;
    // A Windows open holds the file, so renames over it are refused until LetGo.
    if (options_.Kind == mkWindows) {
      state.Held.insert(*file);
    }
  }
  auto target = std::make_unique<TTarget>(*this, look, file.value_or(0));
  AfterEffect();
  return target;
}

TFileIdentity TModelSystem::IdentityAt(const std::string& path) {
  Call("IdentityAt " + path);
  const std::optional<int> file = state_->FileAt(path);
  const TFileIdentity identity = file ? state_->Identity(*file) : TFileIdentity{};
  AfterEffect();
  return identity;
}

std::string TModelSystem::FolderOf(const std::string& path) {
  return ModelFolderOf(path);
}

// Returns null, after AfterEffect, when the folder takes no new files. A file is unnamed only on
// Linux with process descriptors visible, and then not for a safety copy unless it is a trial; a
// named file in a folder that only grows raises access denied.
std::unique_ptr<TNewFile> TModelSystem::MakeNewFile(const std::string& folder,
                                                    const std::string& forName, TNewFileKind kind,
                                                    bool trial, bool ownerOnly) {
  Call("MakeNewFile " + folder + (trial ? " trial" : ""));
  TState& state = *state_;
  const TFolderNode& node = state.Folder(folder);
  std::unique_ptr<TNewFile> made;
  if (node.TakesNewFiles) {
    const bool unnamed =
        options_.Kind == mkLinux && options_.ProcessFdsVisible && (kind != nkSafetyCopy || trial);
    if (!unnamed && node.OnlyGrows) {
      throw EInOutError(ioErrorAccessDenied);
    }
    // The owner is 1000, with mode 0600 when only the owner may read it and 0644 otherwise.
    const int file = state.NewFile({1000, ownerOnly ? 0600u : 0644u});
    std::string hidden;
    if (!unnamed) {
      hidden = state.HiddenName(folder, forName, options_.Kind, kind);
      state.Name(hidden, file);
      // A named trial file is one that disappears when the process is killed.
      state.Files.at(file).GoesAtKill = trial;
    }
    made = std::make_unique<TNew>(*this, file, folder, forName, hidden);
  }
  AfterEffect();
  return made;
}

std::string TModelSystem::StateFolder() {
  return stateFolder_;
}

// False for an absent folder, but a file at that path raises ioErrorDirectory.
bool TModelSystem::FolderThere(const std::string& folder) {
  Call("FolderThere " + folder);
  const bool there = state_->Folders.contains(folder);
  if (!there && state_->FileAt(folder)) {
    throw EInOutError(ioErrorDirectory);
  }
  AfterEffect();
  return there;
}

// Walks up to the nearest folder that exists: for "/a/b/c" with only "/" known, "/" decides; if
// even "/" is unknown, access denied.
std::int32_t TModelSystem::FolderRefusal(const std::string& folder) {
  Call("FolderRefusal " + folder);
  std::string nearest = folder;
  while (!state_->Folders.contains(nearest) && nearest != "/") {
    nearest = ModelFolderOf(nearest);
  }
  const auto found = state_->Folders.find(nearest);
  const std::int32_t refusal =
      found != state_->Folders.end() && found->second.TakesNewFiles ? 0 : ioErrorAccessDenied;
  AfterEffect();
  return refusal;
}

void TModelSystem::MakeFolders(const std::string& folder, std::vector<std::string>& made) {
  Call("MakeFolders " + folder);
  // Either fails before anything is made or, with MakeFoldersFailsAtTheLast, makes every missing
  // parent and fails at the last, leaving those parents made and listed in made.
  if (options_.MakeFoldersCode != 0 && !options_.MakeFoldersFailsAtTheLast) {
    throw EInOutError(options_.MakeFoldersCode);
  }
  std::vector<std::string> missing;
  // Collected outermost first, so each folder is made after its parent.
  for (std::string part = folder; !state_->Folders.contains(part); part = ModelFolderOf(part)) {
    missing.insert(missing.begin(), part);
  }
  for (const std::string& part : missing) {
    if (part == folder && options_.MakeFoldersFailsAtTheLast) {
      throw EInOutError(options_.MakeFoldersCode);
    }
    made.push_back(part);
    TFolderNode& node = state_->Folders[part];
    // NTFS logs a new folder before any later flush of a file: on Windows it lasts with the copy.
    if (options_.Kind != mkWindows) {
      node.MadeOrder = state_->NextOrder++;
    }
  }
  AfterEffect();
}

// Removes the folder only when it has no names and no folders below it; otherwise it quietly does
// nothing.
void TModelSystem::RemoveFolder(const std::string& folder) {
  Call("RemoveFolder " + folder);
  const auto found = state_->Folders.find(folder);
  const bool holdsAFolder =
      std::any_of(state_->Folders.begin(), state_->Folders.end(), [&](const auto& other) {
        return other.first != folder && ModelFolderOf(other.first) == folder;
      });
  if (found != state_->Folders.end() && found->second.Current.empty() && !holdsAFolder) {
    state_->Folders.erase(found);
  }
  AfterEffect();
}

// On Windows the call is logged and can fail or cut but changes nothing; names there become
// durable only through Settle.
void TModelSystem::FlushFolder(const std::string& folder) {
  Call("FlushFolder " + folder);
  if (options_.Kind != mkWindows) {
    state_->FlushFolder(folder);
  }
  AfterEffect();
}
