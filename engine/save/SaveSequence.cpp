#include "SaveSequence.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "InOutError.h"
#include "SaveErrors.h"

namespace {

// The target that a save or its check acts on, refused where its name no longer leads to the
// file as it was loaded.
void CheckLoadedFile(const TTargetFile& target, const std::optional<TFileIdentity>& loaded) {
  if (loaded && target.Look().Identity != *loaded) {
    throw ESaveTargetChanged();
  }
}

// The name still leads to the file as it was looked at: checked right before the target's place
// is taken and right before its content is first written.
void CheckStillThere(TSaveSystem& system, const TTargetFile& target) {
  const TTargetLook& look = target.Look();
  if (look.Facts.Exists && look.Named && system.IdentityAt(look.Path) != look.AtPath) {
    throw ESaveTargetChanged();
  }
}

// The file holds what it held as it was loaded, byte for byte: a change within one tick of the
// file system's clock that keeps the size shows in no time. Checked as late as each way allows,
// right before the backup is put at its name, and again once it has it.
void CheckLoadedContent(TTargetFile& target, const TLoadedContent* content) {
  if (content != nullptr && target.Look().Facts.Exists) {
    ReadAsLoaded([&](std::uint64_t offset,
                     std::span<std::uint8_t> bytes) { return target.ReadAt(offset, bytes); },
                 *content, nullptr);
  }
}

// The backup of the file's old content that a save makes: prepared (written, given what a backup
// keeps, flushed) once the way is chosen, and put at its name after the last check, right before
// the file first changes, so that a refused save leaves the older backups as they were. Where the
// save still fails with the file unchanged, a numbered backup that it made goes again.
class TBackupStep {
 public:
  TBackupStep(TSaveSystem& system, const std::string& path, const TLoadedContent* content,
              TSaveBackup* backup)
      : system_(system), path_(path), content_(content), backup_(backup) {
    if (backup_ != nullptr && content_ == nullptr) {
      throw std::invalid_argument("a backup needs the content as loaded");
    }
  }

  // The old content is the content as loaded; where the store no longer holds all of it, it is
  // read from the target, which must hold it still.
  void Prepare(TTargetFile* target) {
    if (backup_ == nullptr || file_) {
      return;
    }
    std::vector<std::uint8_t> read;
    if (!content_->Replaced.empty()) {
      if (target == nullptr) {
        throw std::invalid_argument("a backup of replaced bytes needs the target");
      }
      ReadAsLoaded([&](std::uint64_t offset,
                       std::span<std::uint8_t> bytes) { return target->ReadAt(offset, bytes); },
                   *content_, &read);
    }
    try {
      file_ = system_.MakeNewFile(system_.FolderOf(path_), path_, nkBackup, false, true);
      if (!file_) {
        throw EInOutError(ioErrorAccessDenied);
      }
      file_->WriteAt(
          0, content_->Replaced.empty() ? content_->Bytes : std::span<const std::uint8_t>(read));
      file_->CarryAsBackupOf(path_);
      file_->Flush();
    } catch (const EInOutError& error) {
      file_.reset();
      throw EBackupNotMade(error);
    }
  }

  // Gives whether a backup took its name now.
  bool Place() {
    if (backup_ == nullptr || placed_) {
      return false;
    }
    Prepare(nullptr);
    try {
      TBackupPlace at = backup_->Place;
      for (int attempt = 0;; ++attempt) {
        const TNaming naming = file_->Name(at.Name, !at.Numbered);
        if (naming.Outcome == noNamed) {
          break;
        }
        if (naming.Outcome == noRefused) {
          throw EInOutError(naming.Code);
        }
        if (!at.Numbered || attempt == 100) {
          throw EInOutError(ioErrorFileExists);
        }
        at = NextNumberedPlace(path_, at);
      }
    } catch (const EInOutError& error) {
      throw EBackupNotMade(error);
    }
    placed_ = true;
    backup_->Made = file_->Path();
    try {
      file_->Settle();
    } catch (const EInOutError& error) {
      backup_->NotFlushed = error;
    }
    return true;
  }

  // The save failed with the file as it was: a numbered backup is a new name, which goes again;
  // a simple one holds what the file still holds.
  void Withdraw() noexcept {
    if (!placed_ || !backup_->Place.Numbered) {
      return;
    }
    try {
      if (file_->Delete() == 0) {
        backup_->Made.clear();
        backup_->NotFlushed.reset();
      }
    } catch (...) {
    }
  }

 private:
  TSaveSystem& system_;
  const std::string& path_;
  const TLoadedContent* content_;
  TSaveBackup* backup_;
  std::unique_ptr<TNewFile> file_;
  bool placed_ = false;
};

// Raises what the replace raises before it makes anything.
void CheckReplace(const TTargetFile& target) {
  const TTargetLook& look = target.Look();
  if (!look.Facts.FolderTakesNewFile) {
    throw EInOutError(look.FolderRefusal);
  }
  if (look.Facts.Exists && !look.Facts.FolderLetsItBeReplaced) {
    throw EInOutError(ioErrorAccessDenied);
  }
}

// The errors with which a place refuses the safety copy, or shows that it is no folder (a file
// where the folder would be, a link that leads nowhere): the copy goes to the next place.
bool RefusesCopy(std::int32_t code) {
  return code == ioErrorAccessDenied || code == ioErrorPathNotFound ||
         code == ioErrorFileNotFound || code == ioErrorDirectory || code == ioErrorAlreadyExists;
}

// Where the in-place way's safety copy may go, in the order in which they are tried: beside the
// target where its folder takes a file that can be removed again, then the user's state folder,
// which is looked for only when the first place does not take the copy.
class TCopyPlaces {
 public:
  TCopyPlaces(TSaveSystem& system, const TTargetLook& look) : system_(system), look_(look) {}

  // The next place, or nothing where none is left.
  std::optional<std::string> Next() {
    if (next_ == 0) {
      ++next_;
      if (look_.Facts.FolderTakesNewFile && !look_.FolderOnlyGrows) {
        return look_.Folder;
      }
    }
    if (next_ == 1) {
      ++next_;
      if (const std::string state = system_.StateFolder();
          !state.empty() && state != look_.Folder) {
        return state;
      }
    }
    return std::nullopt;
  }

 private:
  TSaveSystem& system_;
  const TTargetLook& look_;
  int next_ = 0;
};

// The folders that a save made on the way to its safety copy's place: each made to last (its
// parent flushed, so that a power cut cannot take the copy with its folder), and removed again,
// innermost first, where the save ends before the copy is needed.
class TMadeFolders {
 public:
  explicit TMadeFolders(TSaveSystem& system) : system_(system) {}
  ~TMadeFolders() {
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      system_.RemoveFolder(*folder);
    }
  }
  TMadeFolders(const TMadeFolders&) = delete;
  TMadeFolders& operator=(const TMadeFolders&) = delete;

  void Make(const std::string& folder) {
    const std::size_t first = made_.size();
    system_.MakeFolders(folder, made_);
    for (std::size_t made = first; made < made_.size(); ++made) {
      system_.FlushFolder(system_.FolderOf(made_[made]));
    }
  }
  // The copy may be needed from now on: the folders stay.
  void Keep() { made_.clear(); }

 private:
  TSaveSystem& system_;
  std::vector<std::string> made_;
};

// The safety copy in the first of the places that takes it; a save makes the state folder where
// it is missing, a trial makes no folder, counts a missing one whose nearest parent lets it be
// made as one that takes it (and then gives nothing), and makes its file only where that changes
// nothing in the folder. Where none takes it: the target folder's refusal where that is what
// sent the save this way, else the last place's.
std::unique_ptr<TNewFile> MakeSafetyCopy(TSaveSystem& system, const TTargetLook& look, bool trial,
                                         TMadeFolders* folders = nullptr) {
  std::int32_t refusal = ioErrorAccessDenied;
  TCopyPlaces places(system, look);
  while (const std::optional<std::string> next = places.Next()) {
    const std::string& place = *next;
    try {
      if (trial && (look.Facts.TrialChangesFolder || !system.FolderThere(place))) {
        refusal = system.FolderRefusal(place);
        if (refusal == 0) {
          return nullptr;
        }
        continue;
      }
      // Only the state folder may be missing: the target's own holds the target.
      if (!trial && place != look.Folder) {
        folders->Make(place);
      }
      if (std::unique_ptr<TNewFile> copy =
              system.MakeNewFile(place, look.Path, nkSafetyCopy, trial, true)) {
        return copy;
      }
      refusal = ioErrorAccessDenied;
    } catch (const EInOutError& error) {
      if (!RefusesCopy(error.ErrorCode)) {
        throw;
      }
      // A file in the folder's place takes nothing, as a folder that refuses the copy.
      refusal = error.ErrorCode == ioErrorDirectory ? ioErrorAccessDenied : error.ErrorCode;
    }
  }
  throw EInOutError(look.FolderRefusal != 0 ? look.FolderRefusal : refusal);
}

// Raises what the way in place raises before it writes: no place that takes the copy, another
// program's lock on a part of the file. Changes nothing.
void TryInPlace(TSaveSystem& system, TTargetFile& target) {
  const std::unique_ptr<TNewFile> trial = MakeSafetyCopy(system, target.Look(), true);
  if (target.Look().Facts.Exists && !target.Lock()) {
    throw EInOutError(ioErrorLockViolation);
  }
}

// The replace's own steps on a trial file, which is never written and goes at once; where any
// new file changes the folder, foreseen instead.
TSaveMethod TryReplace(TSaveSystem& system, const TTargetFile& target) {
  const TTargetLook& look = target.Look();
  if (!look.Facts.Exists) {
    return smReplace;
  }
  if (look.Facts.TrialChangesFolder) {
    return target.NewFileCouldTakeAll() ? smReplace : smInPlace;
  }
  const std::unique_ptr<TNewFile> trial =
      system.MakeNewFile(look.Folder, look.Path, nkContent, true, true);
  return trial && trial->Carry(target, csWhileEmpty) == coAllStuck &&
                 trial->Carry(target, csWithContent) == coAllStuck
             ? smReplace
             : smInPlace;
}

// How a replace ended.
enum TReplaceOutcome {
  roReplaced,     // the new file stands in the target's place
  roCannotCarry,  // a new file could not be given all that the target has; nothing changed
  roRefused,      // the system would not make or place the new file; nothing changed
};

// Puts a new file with bytes in the target's place, or gives why it gave way with nothing
// changed. Whatever the system refuses or quietly changes while the new file is given all that
// the target has leaves the target untouched for the way in place. The new file is given what
// the target has before and after its content, and its owner and mode only at the last, so that
// until it takes the target's place nobody else can read it.
TReplaceOutcome Replace(TSaveSystem& system, TTargetFile& target,
                        std::span<const std::uint8_t> bytes, const TLoadedContent* loaded,
                        TBackupStep& backup) {
  const TTargetLook& look = target.Look();
  const bool exists = look.Facts.Exists;
  const std::unique_ptr<TNewFile> content =
      system.MakeNewFile(look.Folder, look.Path, nkContent, false, exists);
  if (!content) {
    if (!exists) {
      throw EInOutError(ioErrorAccessDenied);
    }
    return roRefused;
  }
  if (exists && content->Carry(target, csWhileEmpty) != coAllStuck) {
    return roCannotCarry;
  }
  content->WriteAt(0, bytes);
  if (content->Carry(target, csWithContent) != coAllStuck) {
    return roCannotCarry;
  }
  content->Flush();
  backup.Prepare(&target);
  // Read through the handle that a Windows target lets go of next.
  CheckLoadedContent(target, loaded);
  CheckStillThere(system, target);
  // Another program may write while the backup takes its name (a link, a rename and a flush of
  // the folder, slow on a stick): the file is looked at once more.
  if (backup.Place()) {
    CheckLoadedContent(target, loaded);
  }
  target.LetGo();
  CheckStillThere(system, target);
  const TNaming naming = content->Name(look.Path, exists);
  if (naming.Outcome != noNamed) {
    // Without a target, a file that appeared at the name meanwhile is not replaced.
    if (!exists) {
      throw EInOutError(naming.Outcome == noTaken ? ioErrorFileExists : naming.Code);
    }
    return roRefused;
  }
  try {
    content->Settle();
  } catch (const EInOutError& error) {
    throw ESaveNotFlushed(error.ErrorCode);
  }
  return roReplaced;
}

// Writes bytes over the target's own content, keeping its length; a complete copy of them is
// made and flushed first, and removed once the target holds them and is flushed. A write that
// fails before a byte reached the file leaves it unchanged and removes the copy; one that fails
// later keeps the copy and says where it is.
void WriteInPlace(TSaveSystem& system, TTargetFile& target, std::span<const std::uint8_t> bytes,
                  const TLoadedContent* loaded, TBackupStep& backup) {
  // The copy's place comes first: a save that no place takes opens nothing for writing (which
  // on overlayfs would copy the file up).
  TMadeFolders folders(system);
  const std::unique_ptr<TNewFile> copy = MakeSafetyCopy(system, target.Look(), false, &folders);
  target.OpenForWriting();
  // Another program's lock on a part of the file would stop the write after its first part.
  if (!target.Lock()) {
    throw EInOutError(ioErrorLockViolation);
  }
  copy->WriteAt(0, bytes);
  copy->Flush();
  copy->Settle();
  backup.Prepare(&target);
  CheckLoadedContent(target, loaded);
  CheckStillThere(system, target);
  if (backup.Place()) {
    CheckLoadedContent(target, loaded);
    CheckStillThere(system, target);
  }
  folders.Keep();
  std::size_t written = 0;
  bool cut = false;
  try {
    target.WriteAt(0, bytes, written);
    // The file keeps its length; it is cut only where it grew since it was loaded.
    cut = target.CutTo(bytes.size());
  } catch (const EInOutError& error) {
    if (written == 0 && !cut) {
      throw;
    }
    copy->Keep();
    throw ESaveIncomplete::WrittenInPart(error.ErrorCode, copy->Path());
  }
  // Every byte is written: a flush that fails leaves the copy, whole, for the file's new content
  // may not last.
  try {
    target.Flush();
  } catch (const EInOutError& error) {
    copy->Keep();
    throw ESaveIncomplete::WrittenNotFlushed(error.ErrorCode, copy->Path());
  }
  if (const std::int32_t code = copy->Delete(); code != 0) {
    copy->Keep();
    throw ESaveCopyLeft(code, copy->Path());
  }
}

}  // namespace

void ReadAsLoaded(const std::function<std::size_t(std::uint64_t, std::span<std::uint8_t>)>& read,
                  const TLoadedContent& content, std::vector<std::uint8_t>* kept) {
  const std::span<const TDigestedPart> parts = content.Replaced;
  std::size_t part = 0;
  TDigester digester;
  std::vector<std::uint8_t> chunk(256 * 1024);
  std::uint64_t offset = 0;
  for (;;) {
    const std::size_t got = read(offset, chunk);
    if (got == 0) {
      break;
    }
    if (offset + got > content.Bytes.size()) {
      throw ESaveTargetChanged();
    }
    if (kept != nullptr) {
      kept->insert(kept->end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    // The chunk in pieces: those outside the parts compared with the bytes held, those inside
    // taken into the part's digest, which is compared at the part's end.
    for (std::uint64_t at = offset; at < offset + got;) {
      const std::uint8_t* piece = chunk.data() + (at - offset);
      if (part < parts.size() && at >= parts[part].Offset) {
        const std::uint64_t partEnd = parts[part].Offset + parts[part].Length;
        const std::uint64_t to = std::min(partEnd, offset + got);
        digester.Add(std::span(piece, static_cast<std::size_t>(to - at)));
        if (to == partEnd) {
          if (digester.Digest() != parts[part].Digest) {
            throw ESaveTargetChanged();
          }
          digester = TDigester();
          ++part;
        }
        at = to;
        continue;
      }
      const std::uint64_t to =
          std::min(part < parts.size() ? parts[part].Offset : offset + got, offset + got);
      if (std::memcmp(piece, content.Bytes.data() + at, static_cast<std::size_t>(to - at)) != 0) {
        throw ESaveTargetChanged();
      }
      at = to;
    }
    offset += got;
  }
  if (offset != content.Bytes.size() || part != parts.size()) {
    throw ESaveTargetChanged();
  }
}

// The save and its check run the same steps, so a check foresees the way that a save takes.
TSaveMethod SaveContentWith(TSaveSystem& system, const std::string& path,
                            std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded,
                            const TLoadedContent* content, TSaveBackup* backup) {
  const std::unique_ptr<TTargetFile> target = system.OpenTarget(path);
  // A file that is not there has no old content to keep.
  TBackupStep backupStep(system, path, content, target->Look().Facts.Exists ? backup : nullptr);
  try {
    CheckLoadedFile(*target, loaded);
    const TSaveMethod method = ChooseSaveMethod(target->Look().Facts);
    if (method == smReplace) {
      CheckReplace(*target);
      if (Replace(system, *target, bytes, content, backupStep) == roReplaced) {
        return smReplace;
      }
    }
    WriteInPlace(system, *target, bytes, content, backupStep);
    return smInPlace;
  } catch (const ESaveIncomplete&) {
    throw;
  } catch (const ESavedWithWarning&) {
    throw;
  } catch (const EInOutError&) {
    backupStep.Withdraw();
    throw;
  }
}

TSaveMethod CheckSavableWith(TSaveSystem& system, const std::string& path,
                             const std::optional<TFileIdentity>& loaded,
                             const TLoadedContent* content) {
  const std::unique_ptr<TTargetFile> target = system.OpenTarget(path);
  CheckLoadedFile(*target, loaded);
  TSaveMethod method = ChooseSaveMethod(target->Look().Facts);
  if (method == smReplace) {
    CheckReplace(*target);
    method = TryReplace(system, *target);
  }
  if (method == smInPlace) {
    TryInPlace(system, *target);
  }
  CheckLoadedContent(*target, content);
  return method;
}

// The backup on its own, the steps that a save takes for it.
std::string MakeBackupWith(TSaveSystem& system, const std::string& path, const TBackupPlace& place,
                           std::span<const std::uint8_t> bytes) {
  const TLoadedContent content{bytes, {}};
  TSaveBackup backup{place, {}, std::nullopt};
  TBackupStep step(system, path, &content, &backup);
  try {
    step.Place();
  } catch (const EBackupNotMade& error) {
    throw EInOutError(error.ErrorCode, error.what());
  }
  if (backup.NotFlushed) {
    throw EBackupNotFlushed(*backup.NotFlushed, backup.Made);
  }
  return backup.Made;
}
