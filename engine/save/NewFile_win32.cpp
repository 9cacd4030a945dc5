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

// A new file under a hidden name, open through one handle that nobody else may rename or delete
// it through; that handle names it or deletes it when it is let go. The replace's file and a
// backup are marked for deletion from when they are made until right before their rename, so that
// a kill leaves nothing; a trial is deleted when its handle closes, however the program ends.
class TSystemNewFile final : public TNewFile {
 public:
  TSystemNewFile(std::wstring path, THandle file, bool marked)
      : path_(std::move(path)), file_(std::move(file)), marking_(marked) {
    Mark();
  }
  ~TSystemNewFile() override {
    if (file_.Valid() && !named_ && !kept_) {
      DeleteThrough(file_.Get());
    }
  }
  TSystemNewFile(const TSystemNewFile&) = delete;
  TSystemNewFile& operator=(const TSystemNewFile&) = delete;

  TCarryOutcome Carry(const TTargetFile& target, TCarryStage stage) override;
  void CarryAsBackupOf(const std::string& path) override;
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  void Flush() override;
  TNaming Name(const std::string& name, bool replace) override;
  void Settle() override;
  std::int32_t Delete() override;
  void Keep() override;
  std::string Path() const override { return named_ ? name_ : UserPath(path_); }

 private:
  bool TakeFileSystemAttributes(const TSystemTargetFile& target) const;
  bool TakeSecurity(const TSystemTargetFile& target);
  bool TakeStreams(const TSystemTargetFile& target);
  void Mark() {
    if (marking_ && !marked_) {
      marked_ = DeleteThrough(file_.Get());
    }
  }
  // Takes back the mark: another open of the file, which a file so marked refuses, or its rename.
  void Unmark() {
    if (marked_ && !KeepThrough(file_.Get())) {
      RaiseLastError();
    }
    marked_ = false;
  }

  std::wstring path_;
  THandle file_;
  bool marking_;
  bool marked_ = false;
  bool named_ = false;
  bool kept_ = false;
  std::string name_;  // as given to Name
};

// Before any content, what the target has beside its content, its attributes and its times: the
// attributes that the file system sets, the owner, group and access list, and the named streams.
// With content, its attributes and creation time, which end its hiding, or where there is no
// target, the attributes of a new file; new content is marked for backup, as a write in place
// marks it.
TCarryOutcome TSystemNewFile::Carry(const TTargetFile& target, TCarryStage stage) {
  const auto& system = static_cast<const TSystemTargetFile&>(target);
  if (stage == csWhileEmpty) {
    const bool stuck =
        TakeFileSystemAttributes(system) && TakeSecurity(system) && TakeStreams(system);
    Mark();
    return stuck ? coAllStuck : coCannotCarry;
  }
  const bool exists = system.look.Facts.Exists;
  const DWORD attributes =
      FILE_ATTRIBUTE_ARCHIVE | (exists ? system.original.dwFileAttributes & givenAttributes : 0);
  if (SetBasicInformation(file_.Get(), attributes,
                          exists ? &system.original.ftCreationTime : nullptr)) {
    return coAllStuck;
  }
  if (!exists) {
    RaiseLastError();
  }
  return coCannotCarry;
}

void TSystemNewFile::CarryAsBackupOf(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    RaiseLastError();
  }
  const DWORD kept = attributes & backupAttributes;
  if (!SetBasicInformation(file_.Get(), kept == 0 ? FILE_ATTRIBUTE_NORMAL : kept, nullptr)) {
    RaiseLastError();
  }
}

void TSystemNewFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file_.Get(), at, nullptr, FILE_BEGIN)) {
    RaiseLastError();
  }
  WriteAll(file_.Get(), bytes.data(), bytes.size());
}

void TSystemNewFile::Flush() {
  if (!FlushFileBuffers(file_.Get())) {
    RaiseLastError();
  }
}

// A file that cannot be kept is not put in its place: the mark is taken back first. Another
// program that opened the target since it was looked at keeps it in its place.
TNaming TSystemNewFile::Name(const std::string& name, bool replace) {
  Unmark();
  if (RenameThrough(file_.Get(), SystemPath(name), replace)) {
    named_ = true;
    name_ = name;
    return {noNamed, 0};
  }
  const DWORD error = GetLastError();
  const auto code = static_cast<std::int32_t>(error);
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    return {noTaken, code};
  }
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
    return {noRefused, code};
  }
  throw EInOutError(error == ERROR_SUCCESS ? ioErrorDeviceFailure : code);
}

// Flushed again in its new place, so that the rename lasts, and closed.
void TSystemNewFile::Settle() {
  if (!named_) {
    return;
  }
  Flush();
  file_.Close();
}

std::int32_t TSystemNewFile::Delete() {
  if (!DeleteThrough(file_.Get())) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ioErrorDeviceFailure : static_cast<std::int32_t>(error);
  }
  file_ = THandle();
  return 0;
}

// Left for the user, no longer hidden.
void TSystemNewFile::Keep() {
  kept_ = true;
  SetBasicInformation(file_.Get(), FILE_ATTRIBUTE_NORMAL, nullptr);
  file_ = THandle();
}

bool TSystemNewFile::TakeFileSystemAttributes(const TSystemTargetFile& target) const {
  BY_HANDLE_FILE_INFORMATION made{};
  if (!GetFileInformationByHandle(file_.Get(), &made)) {
    RaiseLastError();
  }
  const DWORD wanted = target.original.dwFileAttributes & ~uncompared;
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

bool TSystemNewFile::TakeSecurity(const TSystemTargetFile& target) {
  const std::optional<std::vector<std::uint8_t>> wanted = SecurityOf(target.file.Get());
  const std::optional<std::vector<std::uint8_t>> made = SecurityOf(file_.Get());
  if (!wanted || !made) {
    return false;
  }
  // A new file in the target's folder usually inherits the very same list.
  if (SameSecurity(*wanted, *made)) {
    return true;
  }
  // The change goes through a handle of its own, opened for it alone: the creator of a file may
  // change its list, but not always who owns it. A label that the system does not let this
  // process give (one above its own) keeps the file from being replaced.
  Unmark();
  const bool ownership = !SameOwnership(*wanted, *made);
  const bool label = !SameLabel(*wanted, *made);
  const THandle changer(
      CreateFileW(path_.c_str(), READ_CONTROL | WRITE_DAC | (ownership || label ? WRITE_OWNER : 0),
                  shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!changer.Valid() || FileIdOf(changer.Get()) != FileIdOf(file_.Get()) ||
      !GiveSecurity(changer.Get(), *wanted, ownership, label)) {
    return false;
  }
  const std::optional<std::vector<std::uint8_t>> given = SecurityOf(changer.Get());
  return given && SameSecurity(*wanted, *given);
}

bool TSystemNewFile::TakeStreams(const TSystemTargetFile& target) {
  const std::optional<std::vector<std::wstring>> names = NamedStreams(target.file.Get());
  if (!names) {
    return false;
  }
  if (!names->empty()) {
    Unmark();
  }
  for (const std::wstring& name : *names) {
    if (!CopyStream(target.path + name, path_ + name)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// One maker for every kind: open for reading (its security is read back), writing and deletion,
// and shared with readers alone, so that no other program renames or deletes it meanwhile.
std::unique_ptr<TNewFile> MakeFile(const std::string& folder, const std::string& forName,
                                   TNewFileKind kind, bool trial) {
  const wchar_t* extension = kind == nkSafetyCopy ? L".copy" : L".tmp";
  const DWORD flags = FILE_ATTRIBUTE_HIDDEN | (trial ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  THandle file;
  std::wstring path;
  try {
    path = CreateHiddenName(
        Within(folder), NameOf(SystemPath(forName)), extension, [&](const std::wstring& candidate) {
          file = THandle(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                     FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr));
          return file.Valid();
        });
  } catch (const EInOutError& error) {
    if (error.ErrorCode != ERROR_ACCESS_DENIED) {
      throw;
    }
    return nullptr;
  }
  return std::make_unique<TSystemNewFile>(std::move(path), std::move(file),
                                          !trial && kind != nkSafetyCopy);
}
