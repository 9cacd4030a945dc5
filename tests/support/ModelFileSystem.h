#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SaveSystem.h"
#include "TempFolder.h"

// A file system kept in memory behind the save's calls, which keeps what a disk would keep: the
// content of a file as of its last flush, and the names of a folder as of its last flush. What
// was written or named since may each be lost or kept when the power goes (the pessimistic model
// of crash-consistency studies; each half of a write on its own, so a write can be torn), so that a
// test can cut the power after any call and look at every state that the disk may then be found in.
// It also plays what the real systems here do not show: a system that quietly gives a new file
// something else, one that refuses a lock, one without /proc or without unnamed files, a call that
// fails, another program stepping in.
//
// Paths are "/folder/name"; only folders that the model was given or that the save made exist.
// A folder that the save makes lasts only once its parent is flushed (on Windows at once, as
// NTFS logs it before any later flush); the model loses it, and all in it, as it loses a name.

// The power going: raised by the model at the chosen call, never caught by the save.
struct TPowerCut {};

// The system whose calls the model plays.
enum TModelKind {
  mkLinux,                     // unnamed new files (O_TMPFILE), advisory locks, hidden names
                               // ".NAME.quillbrand-XXXXXXXX"
  mkLinuxWithoutUnnamedFiles,  // as a FUSE or network file system: every new file has a hidden
                               // name from the start
  mkWindows,                   // hidden names "~NAME.quillbrand-XXXXXXXX.tmp" (".copy"), locks
                               // that stop other programs' writes, a target held open until the
                               // save lets it go, trials deleted however the program ends
};

// What tells files apart in the model besides their content.
struct TModelAttributes {
  std::uint32_t Owner = 1000;
  std::uint32_t Mode = 0644;

  bool operator==(const TModelAttributes&) const = default;
};

// A disk as it is found after a cut: each folder's names and each file's content.
struct TModelDisk {
  std::map<std::string, std::map<std::string, int>> Folders;  // folder, name, file
  std::map<int, TBytes> Contents;
  std::map<int, TModelAttributes> Attributes;

  // The file at path, where there is one.
  std::optional<int> FileAt(const std::string& path) const;
  std::optional<TBytes> ContentAt(const std::string& path) const;
  std::vector<std::string> Names(const std::string& folder) const;
};

// How a model plays its system.
struct TModelOptions {
  TModelKind Kind = mkLinux;
  bool ProcessFdsVisible = true;  // /proc/self/fd: without it no new file is unnamed and a
                                  // target is opened for writing by its name again
  // Facts of the target that the system's look gives.
  bool HeldOpen = false;
  bool NewFileCannotBeIt = false;
  bool TrialChangesFolder = false;
  // The stage at which the owner given to a new file quietly does not stick (the system gives
  // it another one and says nothing): Carry reads back and finds it.
  std::optional<TCarryStage> QuietlyAnotherOwnerAt;
  bool RefusesLocks = false;               // every lock is refused, as another program's lock would
  std::int32_t FolderRefusal = 0;          // the code of a target folder that takes no new file
  bool MakeFoldersFailsAtTheLast = false;  // it then makes the folders above first
  std::int32_t MakeFoldersCode = 0;        // MakeFolders of the state folder raises this code (as a
                                           // link that leads nowhere gives 183 under wine)
};

class TModelSystem : public TSaveSystem {
 public:
  explicit TModelSystem(TModelOptions options);
  ~TModelSystem() override;

  // Setting up, before the save: folders and files that last.
  void AddFolder(const std::string& folder, bool takesNewFiles = true, bool onlyGrows = false);
  int AddFile(const std::string& path, const TBytes& content, TModelAttributes attributes = {});
  void AddLink(const std::string& path, int file);
  void SetStateFolder(const std::string& folder) { stateFolder_ = folder; }
  // The identity of the file at path, as a load finds it; not a call of the save's.
  TFileIdentity IdentityNow(const std::string& path) const;

  // The power goes right after call number count (counting from 1) has had its effect.
  void CutAfter(std::size_t count) { cutAfter_ = count; }
  // Call number count raises code instead of acting.
  void FailCall(std::size_t count, std::int32_t code) {
    failing_ = count;
    failingCode_ = code;
  }
  // Another program acts right after call number count (before a cut there).
  void AfterCall(std::size_t count, std::function<void(TModelSystem&)> act) {
    otherAfter_ = count;
    other_ = std::move(act);
  }

  // What the calls so far were, one line each ("WriteAt /d/t.cat"), and how many.
  const std::vector<std::string>& Calls() const { return calls_; }
  // Whether the power went.
  bool Cut() const { return cut_; }
  // Every state that the disk may be found in after the cut (or now, where there was none): each
  // change since a flush lost or kept, all combinations where there are at most limit changes,
  // else a bounded set (none kept, all kept, each one alone lost, each one alone kept, each
  // prefix kept). Deterministic.
  std::vector<TModelDisk> StatesAfterCut(std::size_t limit = 12) const;
  // How many changes since a flush the disk held at the cut.
  std::size_t PendingChanges() const;
  // The disk as a kill of the process leaves it (all that was written is kept, but the files
  // that go however the program ends).
  TModelDisk StateAfterKill() const;

  // What another program does, at once and lasting.
  // Puts a new file with content at path, replacing what was there.
  void OtherProgramReplaces(const std::string& path, const TBytes& content);
  // Locks one byte at offset of the file at path (Windows locks stop the save's writes there).
  void OtherProgramLocks(const std::string& path, std::uint64_t offset);

  // TSaveSystem.
  std::unique_ptr<TTargetFile> OpenTarget(const std::string& path) override;
  TFileIdentity IdentityAt(const std::string& path) override;
  std::string FolderOf(const std::string& path) override;
  std::unique_ptr<TNewFile> MakeNewFile(const std::string& folder, const std::string& forName,
                                        TNewFileKind kind, bool trial, bool ownerOnly) override;
  std::string StateFolder() override;
  bool FolderThere(const std::string& folder) override;
  std::int32_t FolderRefusal(const std::string& folder) override;
  void MakeFolders(const std::string& folder, std::vector<std::string>& made) override;
  void RemoveFolder(const std::string& folder) override;
  void FlushFolder(const std::string& folder) override;

  struct TState;
  class TTarget;
  class TNew;

 private:
  // Every call goes through here first: it counts, and raises where it is the failing one.
  void Call(const std::string& what);
  // Counts a call and gives whether it is the failing one, for calls that say their failures.
  bool Fails(const std::string& what);
  // Right after a call's effect: another program's turn, and the power going.
  void AfterEffect();

  TModelOptions options_;
  std::unique_ptr<TState> state_;
  std::string stateFolder_;
  std::vector<std::string> calls_;
  std::size_t cutAfter_ = 0;
  std::size_t failing_ = 0;
  std::int32_t failingCode_ = 0;
  std::size_t otherAfter_ = 0;
  std::function<void(TModelSystem&)> other_;
  bool cut_ = false;
  std::unique_ptr<TState> atCut_;
};

// The parts of a path: its folder and its last part.
std::string ModelFolderOf(const std::string& path);
std::string ModelNameOf(const std::string& path);
