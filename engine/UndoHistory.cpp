#include "UndoHistory.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "BreedFile.h"
#include "BreedState.h"
#include "FileSave.h"
#include "SaveErrors.h"
#include "UndoStore.h"

namespace fs = std::filesystem;

namespace {

// A record: a few lines of text, each field's bytes counted where they may hold anything, and an
// end line that a record cut short lacks.
constexpr std::string_view recordMagic = "Quillbrand undo record 1\n";
constexpr std::string_view recordEnd = "end\n";
constexpr std::string_view keptSuffix = ".undo";
constexpr std::string_view recordSuffix = ".undo.record";

void Append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Reads a line of up to 100 bytes without its newline; false at the end or for a longer one.
bool ReadLine(std::istream& in, std::string& line) {
  line.clear();
  char c = 0;
  while (in.get(c)) {
    if (c == '\n') {
      return true;
    }
    if (line.size() == 100) {
      return false;
    }
    line.push_back(c);
  }
  return false;
}

// The number after prefix in line, or -1.
std::int64_t NumberAfter(const std::string& line, std::string_view prefix) {
  if (line.size() <= prefix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
      line.size() > prefix.size() + 19) {
    return -1;
  }
  std::int64_t value = 0;
  for (std::size_t i = prefix.size(); i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') {
      return -1;
    }
    value = value * 10 + (line[i] - '0');
  }
  return value;
}

std::optional<TSha256> DigestOf(const std::string& hex) {
  TSha256 digest{};
  if (hex.size() != 64) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 64; ++i) {
    const char c = hex[i];
    const int value = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (value < 0) {
      return std::nullopt;
    }
    digest[i / 2] = static_cast<std::uint8_t>(digest[i / 2] << 4 | value);
  }
  return digest;
}

// A field of counted bytes: "NAME LENGTH\n", the bytes, "\n".
bool ReadCounted(std::istream& in, std::string_view name, std::string& value) {
  std::string line;
  const std::int64_t length = ReadLine(in, line) ? NumberAfter(line, std::string(name) + " ") : -1;
  if (length <= 0 || length > 65536) {
    return false;
  }
  value.resize(static_cast<std::size_t>(length));
  return in.read(value.data(), static_cast<std::streamsize>(length)) && ReadLine(in, line) &&
         line.empty();
}

bool ReadDigest(std::istream& in, std::string_view name, TSha256& digest) {
  std::string line;
  const std::string prefix = std::string(name) + " ";
  if (!ReadLine(in, line) || line.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::optional<TSha256> read = DigestOf(line.substr(prefix.size()));
  if (read) {
    digest = *read;
  }
  return read.has_value();
}

// The record kept in the file at path, where it is a whole one and its kept content is there.
std::optional<TUndoRecord> ReadRecord(const std::string& folder, const std::string& name) {
  std::error_code error;
  TUndoRecord record{};
  record.Path = JoinedPath(folder, name);
  const fs::path file = SystemPathOf(record.Path);
  if (!fs::is_regular_file(fs::symlink_status(file, error))) {
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string magic(recordMagic.size(), '\0');
  if (!in || !in.read(magic.data(), static_cast<std::streamsize>(magic.size())) ||
      magic != recordMagic) {
    return std::nullopt;
  }
  std::string line;
  if (!ReadLine(in, line) || (line != "kind conversion" && line != "kind undo")) {
    return std::nullopt;
  }
  record.Kind = line == "kind undo" ? ukUndo : ukConversion;
  if (!ReadLine(in, line) || (record.Sequence = NumberAfter(line, "sequence ")) < 0) {
    return std::nullopt;
  }
  if (!ReadLine(in, line) || (record.SavedAt = NumberAfter(line, "saved ")) < 0) {
    return std::nullopt;
  }
  std::string keptName;
  if (!ReadCounted(in, "target", record.Target) || !ReadDigest(in, "written", record.Written) ||
      !ReadCounted(in, "kept", keptName) || !ReadLine(in, line) ||
      (record.KeptSize = NumberAfter(line, "size ")) < 0 || record.KeptSize > StoreCapacity ||
      !ReadDigest(in, "digest", record.KeptDigest) || !ReadLine(in, line) ||
      line + "\n" != recordEnd) {
    return std::nullopt;
  }
  char more = 0;
  if (in.get(more) || keptName.find_first_of("/\\") != std::string::npos) {
    return std::nullopt;
  }
  record.Kept = JoinedPath(folder, keptName);
  const fs::path kept = SystemPathOf(record.Kept);
  if (!fs::is_regular_file(fs::symlink_status(kept, error)) ||
      static_cast<std::int64_t>(fs::file_size(kept, error)) != record.KeptSize || error) {
    return std::nullopt;
  }
  // A record that another user could have written would choose what the undo writes, and where.
  if (!IsUsersAlone(record.Path) || !IsUsersAlone(record.Kept)) {
    return std::nullopt;
  }
  return record;
}

// The whole content of the file at path, which a save of record's wrote, with the identity it was
// read with; ESaveTargetChanged where it is not of the length the save left, as a save never
// changes a file's length. Raises EInOutError.
std::vector<std::uint8_t> ReadTarget(const std::string& path, const TUndoRecord& record,
                                     TFileIdentity& identity, TFileAccess access = faReadWrite) {
  TBreedFile file(path, access);
  identity = file.Identity();
  const std::int64_t size = file.Size();
  // Nothing more is read than the save wrote, which is at most a store.
  if (size != record.KeptSize) {
    throw ESaveTargetChanged();
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::int32_t count =
        file.Read(bytes.data() + filled,
                  static_cast<std::int32_t>(std::min<std::size_t>(bytes.size() - filled, 65536)));
    if (count <= 0) {
      break;
    }
    filled += static_cast<std::size_t>(count);
  }
  bytes.resize(filled);
  // A file that grew meanwhile is not the one that was measured.
  std::uint8_t more = 0;
  if (file.Read(&more, 1) != 0) {
    throw ESaveTargetChanged();
  }
  file.Close();
  return bytes;
}

// Whether record's target holds what its save wrote: content of the kept content's length (a save
// never changes a file's length) whose digest is the written one. 0 where it does, -1 where it
// holds other content, the error's code where it is gone or cannot be read.
std::int32_t Holds(const TUndoRecord& record) {
  try {
    TFileIdentity identity{};
    // Only a look: a file that cannot be written is refused by the undo's own read, with why.
    const std::vector<std::uint8_t> content =
        ReadTarget(record.Target, record, identity, faReadOnly);
    return Sha256(content) == record.Written ? 0 : -1;
  } catch (const ESaveTargetChanged&) {
    return -1;
  } catch (const EInOutError& error) {
    return error.ErrorCode != 0 ? error.ErrorCode : ioErrorAccessDenied;
  }
}

// Whether the folder of the records is one to take records from and keep them in: one that
// another user may write is not.
bool FolderIsUsable(const std::string& folder) {
  std::error_code error;
  return !fs::exists(SystemPathOf(folder), error) ? !error : IsUsersAlone(folder);
}

}  // namespace

EUndoNotKept::EUndoNotKept(std::int32_t code, const std::string& folder)
    : EInOutError(code, InOutErrorMessage(code) +
                            ": Der bisherige Inhalt konnte nicht zum Rückgängigmachen in \u201E" +
                            folder + "\u201C aufbewahrt werden; es wurde nichts geschrieben") {}

EKeptForUndo::EKeptForUndo()
    : EInOutError(ioErrorAccessDenied,
                  "Die Datei gehört zu dem, was Quillbrand zum Rückgängigmachen aufbewahrt, und "
                  "wird nicht als Zuchtdatei geladen") {}

bool IsKeptForUndo(const std::string& path) {
  const std::string folder = UndoFolder();
  if (folder.empty()) {
    return false;
  }
  std::error_code error;
  const fs::path file = fs::absolute(SystemPathOf(path), error);
  if (!error && fs::equivalent(file.parent_path(), SystemPathOf(folder), error) && !error) {
    return true;
  }
  // A link of either kind reaches a kept file from anywhere: the file reached is compared with
  // each of the folder's, by its identity.
  for (fs::directory_iterator entry(SystemPathOf(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    std::error_code fileError;
    if (fs::is_regular_file(entry->symlink_status(fileError)) &&
        fs::equivalent(file, entry->path(), fileError) && !fileError) {
      return true;
    }
  }
  return false;
}

std::string UndoFolder() {
  return StateFolderForUndo();
}

TUndoRecord KeepForUndo(TUndoKind kind, const std::string& target,
                        std::span<const std::uint8_t> replaced,
                        std::span<const std::uint8_t> written) {
  const std::string folder = UndoFolder();
  if (folder.empty()) {
    throw EUndoNotKept(ioErrorAccessDenied, StateFolderAsNamed());
  }
  if (!FolderIsUsable(folder)) {
    throw EUndoNotKept(ioErrorAccessDenied, folder);
  }
  TUndoRecord record{};
  record.Kind = kind;
  // The order of the saves is their number, not the clock's time, which may be set back.
  record.Sequence = 1;
  for (const TUndoRecord& other : UndoRecords()) {
    record.Sequence = std::max(record.Sequence, other.Sequence + 1);
  }
  record.SavedAt = Now();
  record.Target = target;
  record.Written = Sha256(written);
  record.KeptSize = static_cast<std::int64_t>(replaced.size());
  record.KeptDigest = Sha256(replaced);

  std::string breed = FileNameOf(target);
  // A name near the system's longest is cut, between characters, to leave room for the time.
  if (breed.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(breed[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    breed.resize(cut);
  }
  // The breed's own name and the time, so that a player finds it by hand; a second save of the
  // same file within the same second takes a number.
  const std::string stem = breed + " " + TimeForName(record.SavedAt);
  try {
    for (int number = 1; number < 100; ++number) {
      std::string name = stem;
      if (number > 1) {
        name += ' ';
        name += std::to_string(number);
      }
      name += keptSuffix;
      if (!StoreNewFile(folder, name, replaced)) {
        continue;
      }
      record.Kept = JoinedPath(folder, name);
      std::vector<std::uint8_t> bytes;
      Append(bytes, recordMagic);
      Append(bytes, kind == ukUndo ? "kind undo\n" : "kind conversion\n");
      Append(bytes, "sequence " + std::to_string(record.Sequence) + "\n");
      Append(bytes, "saved " + std::to_string(record.SavedAt) + "\n");
      Append(bytes, "target " + std::to_string(target.size()) + "\n");
      Append(bytes, target);
      Append(bytes, "\nwritten " + HexOf(record.Written) + "\n");
      Append(bytes, "kept " + std::to_string(name.size()) + "\n");
      Append(bytes, name);
      Append(bytes, "\nsize " + std::to_string(replaced.size()) + "\n");
      Append(bytes, "digest " + HexOf(record.KeptDigest) + "\n");
      Append(bytes, recordEnd);
      const std::string recordName = name + ".record";
      bool stored = false;
      try {
        stored = StoreNewFile(folder, recordName, bytes);
      } catch (const EInOutError&) {
        ForgetUndoRecord(record);
        throw;
      }
      if (stored) {
        record.Path = JoinedPath(folder, recordName);
        return record;
      }
      ForgetUndoRecord(record);  // a record of that name left from elsewhere: the next number
    }
    throw EInOutError(ioErrorFileExists);
  } catch (const EInOutError& error) {
    throw EUndoNotKept(error.ErrorCode, folder);
  }
}

void ForgetUndoRecord(const TUndoRecord& record) {
  // The record goes first, so that no record is ever left without its content.
  std::error_code error;
  if (!record.Path.empty() && !fs::remove(SystemPathOf(record.Path), error) && error) {
    return;
  }
  if (!record.Kept.empty()) {
    fs::remove(SystemPathOf(record.Kept), error);
  }
}

std::vector<TUndoRecord> UndoRecords() {
  std::vector<TUndoRecord> records;
  const std::string folder = UndoFolder();
  std::error_code error;
  if (folder.empty() || !FolderIsUsable(folder)) {
    return records;
  }
  for (fs::directory_iterator entry(SystemPathOf(folder), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = EnginePathOf(entry->path().filename());
    // Only the records' own names: a file that is being written ends in ".part", which no record
    // does; a breed's name may start as such a file's does.
    if (name.size() <= recordSuffix.size() || !name.ends_with(recordSuffix)) {
      continue;
    }
    if (std::optional<TUndoRecord> record = ReadRecord(folder, name)) {
      records.push_back(std::move(*record));
    }
  }
  std::sort(records.begin(), records.end(), [](const TUndoRecord& a, const TUndoRecord& b) {
    if (a.Sequence != b.Sequence) {
      return a.Sequence > b.Sequence;
    }
    return a.SavedAt != b.SavedAt ? a.SavedAt > b.SavedAt : a.Path > b.Path;
  });
  return records;
}

std::optional<std::vector<std::uint8_t>> KeptContent(const TUndoRecord& record) {
  if (record.KeptSize < 0 || record.KeptSize > StoreCapacity) {
    return std::nullopt;
  }
  std::ifstream in(SystemPathOf(record.Kept), std::ios::binary);
  std::vector<std::uint8_t> content(static_cast<std::size_t>(record.KeptSize));
  char more = 0;
  if (!in ||
      !in.read(reinterpret_cast<char*>(content.data()),
               static_cast<std::streamsize>(content.size())) ||
      in.get(more) || Sha256(content) != record.KeptDigest) {
    return std::nullopt;
  }
  return content;
}

void PruneUndoRecords() {
  // A file that a killed save left half-written, or a kept content whose record it never wrote,
  // goes once it is a day old; a younger one may be another window's that is being written now.
  // Both are told by their ending alone, which no record has: a breed's name may start anyhow.
  if (const std::string folder = UndoFolder(); !folder.empty() && FolderIsUsable(folder)) {
    std::error_code error;
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(24);
    for (fs::directory_iterator entry(SystemPathOf(folder), error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = EnginePathOf(entry->path().filename());
      std::error_code fileError;
      const bool left =
          name.ends_with(".part") ||
          (name.ends_with(keptSuffix) &&
           !fs::exists(SystemPathOf(JoinedPath(folder, name + ".record")), fileError) &&
           !fileError);
      if (left && fs::is_regular_file(entry->symlink_status(fileError)) &&
          fs::last_write_time(entry->path(), fileError) < dayAgo && !fileError) {
        fs::remove(entry->path(), fileError);
      }
    }
  }
  const std::vector<TUndoRecord> records = UndoRecords();
  const std::int64_t oldest = Now() - std::int64_t{UndoKeptDays} * 24 * 3600 * 1'000'000'000;
  // The newest record stays, and so does the newest conversion, which an undo may still take
  // back, whatever the clock said when they were made.
  const auto newestConversion = std::find_if(
      records.begin(), records.end(), [](const TUndoRecord& r) { return r.Kind == ukConversion; });
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (records.begin() + static_cast<std::ptrdiff_t>(i) == newestConversion) {
      continue;
    }
    if (i >= UndoKeptSaves || records[i].SavedAt < oldest) {
      ForgetUndoRecord(records[i]);
    }
  }
}

TUndoPlan PlanUndo() {
  // The newest conversion, unless an undo since has given its file back the old content; an undo
  // whose file holds something else by now (one whose save failed) says nothing.
  for (const TUndoRecord& record : UndoRecords()) {
    const std::int32_t holds = Holds(record);
    if (record.Kind == ukUndo) {
      if (holds == 0) {
        return {};
      }
      continue;
    }
    // Content that is not what was kept (changed by hand) is no way back.
    if (!KeptContent(record)) {
      continue;
    }
    // Only other content is another program's write; a file gone or unreadable is said as such.
    if (holds > 0) {
      return {ucUnreadable, record, holds};
    }
    return {holds == 0 ? ucUndo : ucChanged, record};
  }
  return {};
}

void UndoConversion(const TUndoRecord& record) {
  TFileIdentity identity{};
  const std::vector<std::uint8_t> current = ReadTarget(record.Target, record, identity);
  if (Sha256(current) != record.Written) {
    throw ESaveTargetChanged();
  }
  const std::optional<std::vector<std::uint8_t>> old = KeptContent(record);
  if (!old) {
    throw EInOutError(ioErrorFileNotFound);
  }
  // Only content of the file's own length goes back, as a conversion never changes a length.
  if (old->size() != current.size()) {
    throw ESaveTargetChanged();
  }
  const TUndoRecord kept = KeepForUndo(ukUndo, record.Target, current, *old);
  try {
    // The save compares the file with what was read here once more, right before it changes it.
    const TLoadedContent read{current, {}};
    SaveFileContent(record.Target, *old, identity, &read);
  } catch (const ESavedWithWarning&) {
    PruneUndoRecords();
    throw;
  } catch (const ESaveIncomplete&) {
    throw;  // the target is written in part: what it held stays kept
  } catch (...) {
    ForgetUndoRecord(kept);
    throw;
  }
  PruneUndoRecords();
}
