#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <vector>

#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveCalls_win32.h"
#include "WideText.h"

namespace {

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes that a new file is given as the target has them. The others are the file
// system's to set (compression, sparseness, integrity, the states of a cloud file): a new file
// that does not come by them as the target has them would not be the same file.
constexpr DWORD givenAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                  FILE_ATTRIBUTE_TEMPORARY;
constexpr DWORD uncompared = givenAttributes | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_NORMAL |
                             FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
// The attributes that a backup keeps of its file: those that the user set, but read-only, which
// would keep the next simple backup from replacing this one.
constexpr DWORD backupAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The names (":name:$DATA") of the open file's named streams; none where the file system keeps
// no streams, nothing where they cannot be listed.
std::optional<std::vector<std::wstring>> NamedStreams(HANDLE file) {
  // FILE_STREAM_INFO holds 64-bit numbers, and so is kept in a buffer aligned for them.
  std::vector<LONGLONG> buffer(512);
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
    if (GetFileInformationByHandleEx(file, FileStreamInfo, buffer.data(), size)) {
      break;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    if (error == ERROR_HANDLE_EOF || error == ERROR_INVALID_PARAMETER ||
        error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
      return std::vector<std::wstring>();
    }
    return std::nullopt;
  }
  std::vector<std::wstring> names;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
  for (std::size_t offset = 0;;) {
    const auto* stream = reinterpret_cast<const FILE_STREAM_INFO*>(bytes + offset);
    const std::wstring name(stream->StreamName, stream->StreamNameLength / sizeof(wchar_t));
    if (name != L"::$DATA") {
      names.push_back(name);
    }
    if (stream->NextEntryOffset == 0) {
      return names;
    }
    offset += stream->NextEntryOffset;
  }
}

// Copies the stream at from to a new stream at to, flushed; false where any step fails.
bool CopyStream(const std::wstring& from, const std::wstring& to) {
  const THandle source(
      CreateFileW(from.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!source.Valid()) {
    return false;
  }
  const THandle copy(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  if (!copy.Valid()) {
    return false;
  }
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(source.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      return false;
    }
    if (got == 0) {
      break;
    }
    try {
      WriteAll(copy.Get(), chunk.data(), got);
    } catch (const EInOutError&) {
      return false;
    }
  }
  return FlushFileBuffers(copy.Get()) != FALSE;
}

bool SetBasicInformation(HANDLE file, DWORD attributes, const FILETIME* created) {
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = attributes;
  if (created != nullptr) {
    basic.CreationTime.LowPart = created->dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(created->dwHighDateTime);
  }
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic) != FALSE;
}

// The name that the file took, its last part as the system spells it (wine drops a trailing dot
// or blank that the name as given has); the name as given where the system does not tell.
std::string AsSpelt(HANDLE file, const std::string& name) {
  std::wstring final(32768, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()),
                                FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
  if (length == 0 || length >= final.size()) {
    return name;
  }
  final.resize(length);
  const std::size_t separator = name.find_last_of("\\/");
  return (separator == std::string::npos ? std::string() : name.substr(0, separator + 1)) +
         Utf8FromWide(final.substr(final.find_last_of(L'\\') + 1));
}

}  // namespace

// One maker for every kind, under a hidden name in folder: open for reading (its security is read
// back), writing and deletion, and shared with readers alone, so that no other program renames
// or deletes it meanwhile; a trial is deleted when its handle closes, however the program ends.
TWin32NewFile::TWin32NewFile(const std::string& folder, const std::string& forName,
                             TNewFileKind kind, bool trial)
    : folder_(folder), forName_(forName), marking_(!trial && kind != nkSafetyCopy) {
  const DWORD flags = FILE_ATTRIBUTE_HIDDEN | (trial ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  try {
    MakeHiddenName(
        [&](const std::wstring& path) {
          file_ = THandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                      FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr));
          return file_.Valid();
        },
        kind == nkSafetyCopy ? L".copy" : L".tmp");
  } catch (const EInOutError& error) {
    if (error.ErrorCode != ERROR_ACCESS_DENIED) {
      throw;
    }
    return;
  }
  Mark();
}

TWin32NewFile::~TWin32NewFile() {
  if (file_.Valid() && name_.empty() && !kept_) {
    DeleteThrough(file_.Get());
  }
}

void TWin32NewFile::MakeHiddenName(const std::function<bool(const std::wstring&)>& place,
                                   const wchar_t* extension) {
  hidden_ = CreateHiddenName(Within(folder_), NameOf(SystemPath(forName_)), extension, place);
}

// Before any content, what the target has beside its content, its attributes and its times: the
// attributes that the file system sets, the owner, group and access list, and the named streams.
// With content, its attributes and creation time, which end its hiding, or where there is no
// target, the attributes of a new file; new content is marked for backup, as a write in place
// marks it.
TCarryOutcome TWin32NewFile::Carry(const TTargetFile& target, TCarryStage stage) {
  const auto& win32 = static_cast<const TWin32Target&>(target);
  const bool exists = win32.Look().Facts.Exists;
  if (stage == csWhileEmpty) {
    const bool stuck =
        !exists || (TakeFileSystemAttributes(win32) && TakeSecurity(win32) && TakeStreams(win32));
    Mark();
    return stuck ? coAllStuck : coCannotCarry;
  }
  const DWORD attributes =
      FILE_ATTRIBUTE_ARCHIVE | (exists ? win32.Original().dwFileAttributes & givenAttributes : 0);
  if (SetBasicInformation(file_.Get(), attributes,
                          exists ? &win32.Original().ftCreationTime : nullptr)) {
    return coAllStuck;
  }
  if (!exists) {
    RaiseLastError();
  }
  return coCannotCarry;
}

// The attributes that the user set, but read-only, which would keep the next simple backup from
// replacing this one.
void TWin32NewFile::CarryAsBackupOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    RaiseLastError();
  }
  const DWORD kept = attributes & backupAttributes;
  if (!SetBasicInformation(file_.Get(), kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept, nullptr)) {
    RaiseLastError();
  }
}

void TWin32NewFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN)) {
    RaiseLastError();
  }
  WriteAll(file_.Get(), bytes.data(), bytes.size());
}

void TWin32NewFile::Flush() {
  if (!FlushFileBuffers(file_.Get())) {
    RaiseLastError();
  }
}

// One rename through the file's own handle; a file that cannot be kept is not put in its place,
// so the mark for deletion is taken back first. Another program that opened the target since it
// was looked at keeps it in its place (a sharing violation, or access denied).
TNaming TWin32NewFile::Name(const std::string& name, bool replace) {
  // Windows refuses to replace a read-only file, which wine replaces: refused here alike, as the
  // dry run foresees it.
  if (replace) {
    const DWORD there = GetFileAttributesW(SystemPath(name).c_str());
    if (there != INVALID_FILE_ATTRIBUTES && (there & FILE_ATTRIBUTE_READONLY) != 0) {
      return {noRefused, ERROR_ACCESS_DENIED};
    }
  }
  Unmark();
  if (RenameThrough(file_.Get(), SystemPath(name), replace)) {
    name_ = AsSpelt(file_.Get(), name);
    return {};
  }
  const DWORD error = GetLastError();
  const auto refused = [&](TNamingOutcome outcome) {
    return TNaming{outcome, static_cast<std::int32_t>(error)};
  };
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    return refused(noTaken);
  }
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
    return refused(noRefused);
  }
  RaiseLastError();
}

// Flushed again in its new place, so that the rename lasts, and closed.
void TWin32NewFile::Settle() {
  if (name_.empty()) {
    return;
  }
  Flush();
  file_.Close();
}

// The file is deleted through the handle that made it.
std::int32_t TWin32NewFile::Delete() {
  kept_ = true;
  if (!DeleteThrough(file_.Get())) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ioErrorDeviceFailure : static_cast<std::int32_t>(error);
  }
  file_ = THandle();
  return 0;
}

// Left for the user, no longer hidden.
void TWin32NewFile::Keep() {
  kept_ = true;
  SetBasicInformation(file_.Get(), FILE_ATTRIBUTE_NORMAL, nullptr);
  file_ = THandle();
}

bool TWin32NewFile::TakeFileSystemAttributes(const TWin32Target& target) const {
  BY_HANDLE_FILE_INFORMATION made{};
  if (!GetFileInformationByHandle(file_.Get(), &made)) {
    RaiseLastError();
  }
  const DWORD wanted = target.Original().dwFileAttributes & ~uncompared;
  // The folder's compression, which a new file takes, may differ from the file's.
  if (((made.dwFileAttributes ^ wanted) & FILE_ATTRIBUTE_COMPRESSED) != 0) {
    USHORT format = (wanted & FILE_ATTRIBUTE_COMPRESSED) != 0 ? COMPRESSION_FORMAT_DEFAULT
                                                              : COMPRESSION_FORMAT_NONE;
    DWORD returned = 0;
    if (!DeviceIoControl(file_.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0,
                         &returned, nullptr)) {
      return false;
    }
    if (!GetFileInformationByHandle(file_.Get(), &made)) {
      RaiseLastError();
    }
  }
  return (made.dwFileAttributes & ~uncompared) == wanted;
}

// The change goes through a handle of its own, opened for it alone: the creator of a file may
// change its list, but not always who owns it. A label that the system does not let this process
// give (one above its own) keeps the file from being replaced.
bool TWin32NewFile::TakeSecurity(const TWin32Target& target) {
  const std::optional<std::vector<std::uint8_t>> wanted = SecurityOf(target.File().Get());
  const std::optional<std::vector<std::uint8_t>> made = SecurityOf(file_.Get());
  if (!wanted || !made) {
    return false;
  }
  // A new file in the target's folder usually inherits the very same list.
  if (SameSecurity(*wanted, *made)) {
    return true;
  }
  Unmark();
  const bool ownership = !SameOwnership(*wanted, *made);
  const bool label = !SameLabel(*wanted, *made);
  const THandle changer(CreateFileW(
      hidden_.c_str(), READ_CONTROL | WRITE_DAC | (ownership || label ? WRITE_OWNER : 0), shareAll,
      nullptr, OPEN_EXISTING, 0, nullptr));
  if (!changer.Valid() || FileIdOf(changer.Get()) != FileIdOf(file_.Get()) ||
      !GiveSecurity(changer.Get(), *wanted, ownership, label)) {
    return false;
  }
  const std::optional<std::vector<std::uint8_t>> given = SecurityOf(changer.Get());
  return given && SameSecurity(*wanted, *given);
}

bool TWin32NewFile::TakeStreams(const TWin32Target& target) {
  const std::optional<std::vector<std::wstring>> names = NamedStreams(target.File().Get());
  if (!names) {
    return false;
  }
  if (!names->empty()) {
    Unmark();
  }
  for (const std::wstring& name : *names) {
    if (!CopyStream(target.SystemName() + name, hidden_ + name)) {
      return false;
    }
  }
  return true;
}

void TWin32NewFile::Mark() {
  if (marking_ && !marked_) {
    marked_ = DeleteThrough(file_.Get());
  }
}

// Another open of the file, which a file marked for deletion refuses, and its rename take the
// mark back.
void TWin32NewFile::Unmark() {
  if (marked_ && !KeepThrough(file_.Get())) {
    RaiseLastError();
  }
  marked_ = false;
}
