#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "SaveMethod.h"

// The calls through which the save (SaveSequence.h) acts on a file system: everything that
// decides is written once in the portable sequence, and each system supplies only these calls
// (SaveSystem_posix.cpp, SaveSystem_win32.cpp), as a test supplies its own. Paths are UTF-8, as
// the program passes them; each system spells them its own way inside. A folder is named without
// a last separator on both systems, but for a root ("/", "C:\\", "\\\\?\\C:\\"), so that
// two names of one folder compare equal. Every call raises
// EInOutError (with the Windows-style code of InOutError.h, on POSIX through CodeOfErrno) for a
// failure that is not one of the outcomes it returns; an outcome that the sequence acts on is a
// return value.

// What the system found at a target's name when it looked, once, before anything was written.
struct TTargetLook {
  // The name that leads to the file as the system spells it (links followed, the last part as
  // its folder lists it, on Windows its final name); the name as given where none other serves.
  std::string Path;
  std::string Folder;  // the folder that holds Path, as MakeNewFile takes it
  // Path leads to the file; one reached through /proc's link to a descriptor (/dev/fd/N) may
  // have no name left, and is then never looked up by name again. Always true on Windows where
  // the file exists.
  bool Named = false;
  // As a load of the file finds it by the name as given; not Known where there is no file.
  TFileIdentity Identity{};
  // As IdentityAt(Path) finds it now: the save checks against it that the name still leads to
  // the file right before it takes the file's place and right before it first writes to it. It
  // differs from Identity only where a file system gives each spelling of a name a number of its
  // own (FUSE without use_ino), or where OpenForWriting changed what the file shows (overlayfs's
  // copy-up, after which the twin updates it).
  TFileIdentity AtPath{};
  TSaveTargetFacts Facts;
  // Why a replace may not go ahead, as a code: the folder takes no new file, or the system keeps
  // the file from being taken out of it; 0 where nothing was refused.
  std::int32_t FolderRefusal = 0;
  // The folder only grows (POSIX: append-only, chattr +a): a name made in it stays for ever, so
  // no hidden name is made there and no safety copy goes there. Always false on Windows.
  bool FolderOnlyGrows = false;
};

// How a new file's giving of what the target has went.
enum TCarryOutcome {
  coAllStuck,     // given and read back: the new file has all of it as the target has
  coCannotCarry,  // the system refused something, or quietly gave the file something else
};

// The two moments at which a new file is given what its target has.
enum TCarryStage {
  // Before any content. POSIX: inode flags and quota project (some take only on an empty file).
  // Windows: the file-system attributes (compression), the owner, group, access list and label,
  // and the named streams.
  csWhileEmpty,
  // After the content, before the flush. POSIX: extended attributes (ACLs), mode, group and
  // owner, the mode again where a change of owner cleared set-id bits, the file capability.
  // Windows: the attributes (hidden, system, not indexed, temporary; archive always) and the
  // creation time, which ends the file's hiding. Where there is no target, a new file's own
  // (Windows: archive), and a refusal raises.
  csWithContent,
};

// What a new file is for; it decides how it is made and named.
enum TNewFileKind {
  nkContent,     // the replace's new content; readable by its owner alone where it replaces a file
  nkSafetyCopy,  // the in-place way's complete copy: named from the start, so a kill leaves it
  nkBackup,      // a backup of the target's old content
};

// How a naming went.
enum TNamingOutcome {
  noNamed,    // the file has the name
  noTaken,    // not replacing, and the name is taken: nothing changed
  noRefused,  // the system refuses this file the place as it is: nothing changed (POSIX: EXDEV,
              // EPERM, the hard-link protection; Windows: a sharing violation or access denied
              // from a program that opened the target meanwhile)
};

struct TNaming {
  TNamingOutcome Outcome = noNamed;
  std::int32_t Code = 0;  // the system's refusal, as a code, where not noNamed
};

// The target of a save, opened once when looked at and held until the save ends, so that every
// step acts on the file that was looked at.
class TTargetFile {
 public:
  virtual ~TTargetFile() = default;

  virtual const TTargetLook& Look() const = 0;

  // Whether a new file, made and given all this file has (csWhileEmpty, csWithContent), could be
  // this file, foreseen without making one: where Look().Facts.TrialChangesFolder, the dry run
  // asks this instead of trying. POSIX (overlayfs): the owner and group a new file would get and
  // the kinds of extended attributes; Windows: never asked (false).
  virtual bool NewFileCouldTakeAll() const = 0;

  // Opens the file that was looked at for writing its content (POSIX: through /proc, else by
  // name without following links; Windows: the handle held, or, where LetGo let it go, the name
  // opened again). Raises ESaveTargetChanged where the file there is no longer the one looked
  // at (Windows), access denied where the open gave another file (POSIX: an overlayfs copy-up
  // that shows another identity). Called once, before Lock.
  virtual void OpenForWriting() = 0;
  // Locks the whole file against other programs until the save ends; false where another
  // program holds a lock on a part of it (Windows: ERROR_LOCK_VIOLATION). A system or file
  // system without such locks (POSIX, whose locks are advisory) gives true. Without
  // OpenForWriting (the dry run's trial), locks and unlocks at once through the handle held.
  virtual bool Lock() = 0;
  // Reads up to bytes.size() bytes at offset into bytes; gives the count read (0 at the end).
  virtual std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes) = 0;
  // Writes every byte at offset; written counts the bytes that reached the file, also when a
  // write fails and raises.
  virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes,
                       std::size_t& written) = 0;
  // Cuts the file to size where it is longer (it grew since it was loaded); false where it was
  // not longer and nothing was cut.
  virtual bool CutTo(std::uint64_t size) = 0;
  // Flushes its content to the disk (POSIX: fsync, then close, whose error counts too;
  // Windows: FlushFileBuffers, then the lock is taken back).
  virtual void Flush() = 0;
  // Lets go of every handle on the file that would keep a new file from replacing it (Windows:
  // the handle held since the look; POSIX: nothing).
  virtual void LetGo() = 0;
};

// A new file, made by TSaveSystem::MakeNewFile: unnamed where the system can, else under a hidden
// name. Unless Name gave it its place or Keep left it, letting it go (its destructor) deletes it
// through the handle that made it (POSIX: an unnamed file just goes; a hidden name is unlinked;
// Windows: FileDispositionInfo through its own handle), so a kill leaves nothing where the
// system allows (Windows marks a replace's file for deletion until right before its rename).
class TNewFile {
 public:
  virtual ~TNewFile() = default;

  // Gives the file what target has for stage and reads it back.
  virtual TCarryOutcome Carry(const TTargetFile& target, TCarryStage stage) = 0;
  // Gives a backup what a backup keeps of the file at path: POSIX its owner and group where the
  // process may (else no group access), its permissions without set-id bits; Windows its
  // attributes but read-only. Raises where refused.
  virtual void CarryAsBackupOf(const std::string& path) = 0;
  // Writes every byte at offset (the file is new: from 0, in one go).
  virtual void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Flushes content and what was given (POSIX: fsync; Windows: FlushFileBuffers).
  virtual void Flush() = 0;
  // Gives the file the name (a full path), replacing a file there where replace, else failing
  // with noTaken where the name is taken: one rename or link through the file itself, so that
  // the file named is the one made (POSIX: a close first, whose error raises; an unnamed file
  // is linked to a hidden name and renamed, or without replace linked straight to name; a
  // hidden name is renamed, without replace by RENAME_NOREPLACE, else a link and an unlink.
  // Windows: the mark for deletion taken back, then SetFileInformationByHandle's rename).
  virtual TNaming Name(const std::string& name, bool replace) = 0;
  // Makes the name just given last: POSIX flushes its folder; Windows flushes the file once more
  // in its place. Raises where the flush fails (the file has its name all the same).
  virtual void Settle() = 0;
  // Deletes the file through the handle that made it; 0, or why it could not be, as a code.
  virtual std::int32_t Delete() = 0;
  // Leaves the file where it is for the user (a safety copy that is needed or could not be
  // deleted): Windows ends its hiding; nothing is deleted when it is let go.
  virtual void Keep() = 0;
  // The file's name as the user knows it; empty while it has none.
  virtual std::string Path() const = 0;
};

// The calls of one system.
class TSaveSystem {
 public:
  virtual ~TSaveSystem() = default;

  // Looks at the file at path and holds it: raises what a save raises before it writes (no
  // name, a name that is no file to write, a file this process may not write, a stream's name on
  // Windows, a link that now leads elsewhere than a moment ago: ESaveTargetChanged). A missing
  // file is no error (Look().Facts.Exists false).
  virtual std::unique_ptr<TTargetFile> OpenTarget(const std::string& path) = 0;
  // The identity of the file that path names now, links not followed at its last part (POSIX
  // lstat; Windows opened without access to its content); not Known where there is none.
  virtual TFileIdentity IdentityAt(const std::string& path) = 0;

  // The folder that holds path, in MakeNewFile's form (without its last separator, but for a
  // root; POSIX "." for a bare name; Windows in the \\?\ form).
  virtual std::string FolderOf(const std::string& path) = 0;

  // Makes a new file in folder (Look().Folder's form) for the file named forName (its last part
  // gives the hidden name: POSIX ".NAME.quillbrand-XXXXXXXX", Windows "~NAME.quillbrand-XXXXXXXX"
  // + ".tmp", ".copy" for nkSafetyCopy, cut where the file system calls it too long). Without a
  // name where the system can (POSIX O_TMPFILE with /proc), but nkSafetyCopy always has one. A
  // trial is never named or written and goes however the program ends (Windows:
  // FILE_FLAG_DELETE_ON_CLOSE); a trial copy of nkSafetyCopy is unnamed where the system can.
  // ownerOnly: readable by its owner alone (POSIX 0600; else as the folder and umask make new
  // files; Windows: the folder's inherited access list either way, until Carry gives the
  // target's). Windows marks a replace's file and a backup for deletion until Name. Nothing (a
  // null pointer) where the folder refuses the file (POSIX EACCES, EPERM; Windows access
  // denied), and access denied raised where a hidden name would be needed in a folder that only
  // grows. Any other failure raises.
  virtual std::unique_ptr<TNewFile> MakeNewFile(const std::string& folder,
                                                const std::string& forName, TNewFileKind kind,
                                                bool trial, bool ownerOnly) = 0;

  // The user's own folder for what the program keeps between runs (POSIX $XDG_STATE_HOME/
  // quillbrand, else ~/.local/state/quillbrand, only where its nearest part that exists is the
  // user's; Windows %LOCALAPPDATA%\Quillbrand in the \\?\ form); empty where the process has
  // none of its own, or (Windows) where the variable's value is no path.
  virtual std::string StateFolder() = 0;
  // Whether folder is there as a folder; raises ERROR_DIRECTORY (267) where something else
  // stands in its place.
  virtual bool FolderThere(const std::string& folder) = 0;
  // Whether folder, or where it is missing the nearest of its parents that exists, lets this
  // process make files (and the folders on the way); 0, or why not as a code. A link on the way
  // that leads nowhere (a drive not mounted) takes none.
  virtual std::int32_t FolderRefusal(const std::string& folder) = 0;
  // Makes folder and those of its parents that are missing, for the user alone, and adds each
  // that it made to made as soon as it is made, the outermost first, so that a failure part-way
  // still tells them. Their names last only once their parents are flushed.
  virtual void MakeFolders(const std::string& folder, std::vector<std::string>& made) = 0;
  // Removes folder, which the save made and which is empty; one that cannot be removed stays.
  virtual void RemoveFolder(const std::string& folder) = 0;
  // Flushes folder so that a name made or removed in it lasts (POSIX: fsync of the folder, one
  // that cannot be opened passed over; Windows: nothing, a file's flush carries its name).
  virtual void FlushFolder(const std::string& folder) = 0;
};

// This system's calls, for the real save.
TSaveSystem& SystemSaveCalls();
