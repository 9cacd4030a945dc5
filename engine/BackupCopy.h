#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "FileIdentity.h"
#include "InOutError.h"

// Backups of a file's old content before a save changes it, named as cp, mv and install name
// theirs. Names are the file's name as given with something added, byte for byte.

enum TBackupControl {
  bcNone,      // no backup
  bcNumbered,  // NAME.~N~, N one above the highest such backup of NAME in its folder
  bcExisting,  // numbered where NAME has numbered backups already, simple otherwise
  bcSimple,    // NAME followed by the suffix, replacing an older backup of that name
};

// Where a backup of a file goes.
struct TBackupPlace {
  std::string Name;
  bool Numbered = false;
};

// The place that a backup of the file at path takes now under control (not bcNone); a folder that
// cannot be read counts as one without numbered backups.
TBackupPlace BackupPlace(const std::string& path, TBackupControl control,
                         const std::string& suffix);

// Whether a backup at name would replace the file of identity: name is that file, or a link to it
// (a hard link, or a symbolic link, followed or not).
bool BackupWouldReplace(const std::string& name, const TFileIdentity& identity);

// Raises what making a backup of the file at path at place would raise before anything is
// written, as far as the system tells it; leaves nothing new behind.
void CheckBackup(const std::string& path, const TBackupPlace& place);

// A backup that a save makes of the file's old content, right before it first changes the file.
struct TSaveBackup {
  TBackupPlace Place;  // where it goes; a numbered one takes the next number free then
  // Set by the save once the backup is at its name: the name, and where that name's folder could
  // not be flushed, why (a crash could still lose the name).
  std::string Made;
  std::optional<EInOutError> NotFlushed;
};

// A backup that could not be made: the save stopped before it wrote anything.
class EBackupNotMade : public EInOutError {
 public:
  explicit EBackupNotMade(const EInOutError& error) : EInOutError(error.ErrorCode, error.what()) {}
};

// A backup put at Name whose folder could not be flushed: a crash could still lose that name.
class EBackupNotFlushed : public EInOutError {
 public:
  EBackupNotFlushed(const EInOutError& error, const std::string& name)
      : EInOutError(error.ErrorCode, error.what()), Name(name) {}

  std::string Name;
};

// Writes bytes to a new file beside path, flushes it, gives it the mode (POSIX) or the attributes
// but read-only (Windows) of the file at path, and only then puts it in place: a simple backup
// replaces an older one of its name, a numbered one takes the next number that is free. Gives the
// name it took. A failure raises EInOutError and leaves no new file; a flush of the folder that
// fails once the backup is in place raises EBackupNotFlushed.
std::string MakeBackup(const std::string& path, const TBackupPlace& place,
                       std::span<const std::uint8_t> bytes);

// What the backup names share on every system.

// The number N where rest is ".~N~", as it follows a file's name in the name of its numbered
// backup (N decimal, without leading zeros); empty where rest is no such thing.
std::string BackupNumberIn(std::string_view rest);
// One more than the highest of numbers, "1" where there is none.
std::string NextBackupNumber(const std::vector<std::string>& numbers);
// The place of a backup of path under control, given the numbers of its numbered backups.
TBackupPlace PlaceAmong(const std::string& path, TBackupControl control, const std::string& suffix,
                        const std::vector<std::string>& numbers);
// Whether two identities are of one file, whatever its content: the same volume and number, or
// where the system gives no number, the same in all.
bool SameFile(const TFileIdentity& one, const TFileIdentity& other);
// The numbered place after place, for when another backup took place's number meanwhile.
TBackupPlace NextNumberedPlace(const std::string& path, const TBackupPlace& place);
