#include <windows.h>
#include <winioctl.h>

#include <optional>
#include <vector>

#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_win32.h"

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

// The new content of a file, made under a hidden name beside the target, open through one handle
// that nobody else may rename or delete it through; that handle puts it in the target's place in
// one rename, or deletes it when it is let go. A trial's file is deleted when its handle closes,
// however the program ends.
class TNewContent {
 public:
  // Made() is false where the folder refuses the file; any other failure raises.
  TNewContent(const std::wstring& target, bool trial) {
    const DWORD flags = FILE_ATTRIBUTE_HIDDEN | (trial ? FILE_FLAG_DELETE_ON_CLOSE : 0);
    try {
      path_ = CreateHiddenName(
          ParentFolder(target), NameOf(target), L".tmp", [&](const std::wstring& candidate) {
            file_ = THandle(CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                        FILE_SHARE_READ, nullptr, CREATE_NEW, flags, nullptr));
            return file_.Valid();
          });
    } catch (const EInOutError& error) {
      if (error.ErrorCode != ERROR_ACCESS_DENIED) {
        throw;
      }
    }
  }
  ~TNewContent() {
    if (file_.Valid() && !placed_) {
      DeleteThrough(file_.Get());
    }
  }
  TNewContent(const TNewContent&) = delete;
  TNewContent& operator=(const TNewContent&) = delete;

  bool Made() const { return file_.Valid(); }

  // Gives the still empty file what the target has beside its content, its attributes and its
  // times: the attributes that the file system sets, the owner, group and access list, and the
  // named streams. False where the system keeps it from having any of them as the target has.
  bool TakeOver(const TSaveTarget::TImpl& target) const {
    return TakeFileSystemAttributes(target) && TakeSecurity(target) && TakeStreams(target);
  }

  void Write(std::span<const std::uint8_t> bytes) const {
    WriteAll(file_.Get(), bytes.data(), bytes.size());
  }

  // Gives the file the target's attributes and creation time, which ends its hiding, or where
  // there is no target, the attributes of a new file. False where the system refuses.
  bool TakeAttributes(const TSaveTarget::TImpl& target) const {
    FILE_BASIC_INFO basic{};
    // New content is marked for backup, as a write in place marks it.
    basic.FileAttributes = FILE_ATTRIBUTE_ARCHIVE;
    if (target.exists) {
      basic.FileAttributes |= target.original.dwFileAttributes & givenAttributes;
      basic.CreationTime.LowPart = target.original.ftCreationTime.dwLowDateTime;
      basic.CreationTime.HighPart =
          static_cast<LONG>(target.original.ftCreationTime.dwHighDateTime);
    }
    return SetFileInformationByHandle(file_.Get(), FileBasicInfo, &basic, sizeof basic) != FALSE;
  }

  void Flush() const {
    if (!FlushFileBuffers(file_.Get())) {
      RaiseLastError();
    }
  }

  // Marks the file to be deleted when its handle closes, so that a program killed before the
  // rename leaves nothing.
  void MarkForDeletion() const { marked_ = DeleteThrough(file_.Get()); }

  // Renames the file to target, over the file there where replace; false with the system's
  // error set where the rename is refused. The mark of MarkForDeletion is taken back first: a
  // file that cannot be kept is not put in the target's place.
  bool PutInPlace(const std::wstring& target, bool replace) {
    Unmark();
    placed_ = RenameThrough(file_.Get(), target, replace);
    return placed_;
  }

  // Flushes the file in its new place, so that the rename lasts, and closes it.
  void Close() {
    Flush();
    file_.Close();
  }

 private:
  bool TakeFileSystemAttributes(const TSaveTarget::TImpl& target) const {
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

  bool TakeSecurity(const TSaveTarget::TImpl& target) const {
    const std::optional<std::vector<std::uint8_t>> wanted = SecurityOf(target.file.Get());
    const std::optional<std::vector<std::uint8_t>> made = SecurityOf(file_.Get());
    if (!wanted || !made) {
      return false;
    }
    // A new file in the target's folder usually inherits the very same list.
    if (SameSecurity(*wanted, *made)) {
      return true;
    }
    // The change goes through a handle of its own, opened for it alone: the creator of a file
    // may change its list, but not always who owns it. A file marked for deletion takes no
    // other open.
    Unmark();
    // A label that the system does not let this process give (one above its own) keeps the
    // file from being replaced.
    const bool ownership = !SameOwnership(*wanted, *made);
    const bool label = !SameLabel(*wanted, *made);
    const THandle changer(CreateFileW(
        path_.c_str(), READ_CONTROL | WRITE_DAC | (ownership || label ? WRITE_OWNER : 0), shareAll,
        nullptr, OPEN_EXISTING, 0, nullptr));
    if (!changer.Valid() || FileIdOf(changer.Get()) != FileIdOf(file_.Get()) ||
        !GiveSecurity(changer.Get(), *wanted, ownership, label)) {
      return false;
    }
    const std::optional<std::vector<std::uint8_t>> given = SecurityOf(changer.Get());
    return given && SameSecurity(*wanted, *given);
  }

  bool TakeStreams(const TSaveTarget::TImpl& target) const {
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

  void Unmark() const {
    if (marked_ && !KeepThrough(file_.Get())) {
      RaiseLastError();
    }
    marked_ = false;
  }

  std::wstring path_;
  THandle file_;
  bool placed_ = false;
  mutable bool marked_ = false;
};

}  // namespace

// The new file is given what the target has before its content is written, so that a file that
// cannot be kept costs no write; the target's own handle is let go only for the rename, which it
// would keep from replacing the file, and the name must lead to the target as it was loaded
// right up to then.
TReplaceOutcome TSaveTarget::Replace(std::span<const std::uint8_t> bytes) {
  TImpl& target = *impl_;
  if (target.exists && !target.madeAnew) {
    return roCannotCarry;
  }
  TNewContent content(target.path, false);
  if (!content.Made()) {
    if (!target.exists) {
      throw EInOutError(ERROR_ACCESS_DENIED);
    }
    return roRefused;
  }
  content.MarkForDeletion();
  if (target.exists && !content.TakeOver(target)) {
    return roCannotCarry;
  }
  // Where TakeOver took the mark back to open the file once more.
  content.MarkForDeletion();
  content.Write(bytes);
  if (!content.TakeAttributes(target)) {
    if (!target.exists) {
      RaiseLastError();
    }
    return roCannotCarry;
  }
  content.Flush();

  if (target.exists) {
    target.file = THandle();
    if (IdentityAt(target.path) != target.loadIdentity) {
      throw ESaveTargetChanged();
    }
  }
  // Without a target, a file that appeared at the name meanwhile is not replaced.
  if (!content.PutInPlace(target.path, target.exists)) {
    const DWORD error = GetLastError();
    // Another program that opened the file since it was looked at keeps it in its place; it is
    // written in place instead, as it is.
    if (target.exists && (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)) {
      return roRefused;
    }
    throw EInOutError(static_cast<std::int32_t>(error == ERROR_SUCCESS ? 31 : error));
  }
  try {
    content.Close();
  } catch (const EInOutError& error) {
    throw ESaveNotFlushed(error.ErrorCode);
  }
  return roReplaced;
}

// The new file is made and given what the target has, as the replace would, and deleted.
TSaveMethod TSaveTarget::TryReplace() const {
  const TImpl& target = *impl_;
  if (target.exists && !target.madeAnew) {
    return smInPlace;
  }
  const TNewContent content(target.path, true);
  if (!content.Made()) {
    if (!target.exists) {
      throw EInOutError(ERROR_ACCESS_DENIED);
    }
    return smInPlace;
  }
  if (target.exists && (!content.TakeOver(target) || !content.TakeAttributes(target))) {
    return smInPlace;
  }
  return smReplace;
}
