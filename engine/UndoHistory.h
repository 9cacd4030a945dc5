#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "InOutError.h"
#include "Sha256.h"

// The way back from the window's saves: before a save replaces a file's content, that content is
// kept, as it was, in a file of its own in the user's state folder, named by the file and the
// time ("tabby.cat 2026-12-17 21-40-05.undo"), so that the save can be undone, also after a
// restart, or the content be copied back by hand. Beside it a record of the same name with
// ".record" added tells which file it was and what the save wrote.

// How many of the newest records are kept, and for how many days at most; the newest stays.
inline constexpr std::size_t UndoKeptSaves = 20;
inline constexpr int UndoKeptDays = 30;

enum TUndoKind {
  ukConversion,  // a conversion's save
  ukUndo,        // an undo's save, which gave a file back what a conversion replaced
};

// One record as it is kept: what a save replaced, and what it wrote.
struct TUndoRecord {
  std::string Path;  // the record's own file
  std::string Kept;  // the file that holds the replaced content, beside it
  TUndoKind Kind;
  std::int64_t Sequence;  // one above the highest in the folder when it was made: the order
  std::int64_t SavedAt;   // nanoseconds since 1970, UTC: the age
  std::string Target;     // the saved file's path, byte for byte as it was saved
  TSha256 Written;        // the digest of the content that the save wrote
  std::int64_t KeptSize;
  TSha256 KeptDigest;
};

// A record that could not be made: the save it was for is not made either.
class EUndoNotKept : public EInOutError {
 public:
  EUndoNotKept(std::int32_t code, const std::string& folder);
};

// A file that the undo keeps, offered as a breed: it is never read as one.
class EKeptForUndo : public EInOutError {
 public:
  EKeptForUndo();
};

// Whether the file at path lies in the folder of the records (by the folders' identity, so also
// through a link), where nothing is a breed to load.
bool IsKeptForUndo(const std::string& path);

// The folder of the records: the user's state folder for Quillbrand; empty where the user has
// none.
std::string UndoFolder();

// Keeps replaced, the content that a save of kind is about to replace in target with written, and
// its record, each written whole and flushed before it takes its name; gives the record.
// Raises EUndoNotKept.
TUndoRecord KeepForUndo(TUndoKind kind, const std::string& target,
                        std::span<const std::uint8_t> replaced,
                        std::span<const std::uint8_t> written);
// Removes a record, and the content it keeps, made for a save that did not happen.
void ForgetUndoRecord(const TUndoRecord& record);
// Removes the records beyond the newest UndoKeptSaves and those older than UndoKeptDays, but never
// the newest one, nor the newest conversion; failures leave a record where it is.
void PruneUndoRecords();

// The whole records, newest (by sequence) first; a file that is not a whole record, or one whose
// kept content is missing or of another size, is left out.
std::vector<TUndoRecord> UndoRecords();
// The content that record keeps; nothing where it is not what was kept (changed since).
std::optional<std::vector<std::uint8_t>> KeptContent(const TUndoRecord& record);

// What undoing the last conversion would do now.
enum TUndoChance {
  ucNothing,     // no whole conversion is kept, or the last one is undone already
  ucUndo,        // the target holds what the conversion wrote
  ucChanged,     // the target holds something else now (another program wrote it)
  ucUnreadable,  // the target is gone or cannot be read: ErrorCode says why
};
struct TUndoPlan {
  TUndoChance Chance = ucNothing;
  std::optional<TUndoRecord> Record;  // the conversion, for all but ucNothing
  std::int32_t ErrorCode = 0;         // for ucUnreadable, as EInOutError has it
};
TUndoPlan PlanUndo();

// Gives the record's target back the content that the conversion replaced, through the same save
// as the conversion's, and keeps what it replaces in a record of its own. Writes only while the
// target holds what the conversion wrote: otherwise ESaveTargetChanged, with nothing written; a
// target that is gone or cannot be read raises its own EInOutError.
// Other failures raise as SaveFileContent does; EUndoNotKept where the replaced content could not
// be kept, with nothing written.
void UndoConversion(const TUndoRecord& record);
