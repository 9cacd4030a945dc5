#include <optional>

#include "InOutError.h"
#include "SaveErrors.h"
#include "SaveTarget_win32.h"

namespace {

// Makes folder (ending in "\") and those of its parents that are missing. A folder that is there
// is taken as it is: made again, a drive's root answers with access denied, not "exists".
void MakeFolders(const std::wstring& folder) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return;
  }
  const std::wstring path = folder.substr(0, folder.size() - 1);
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    return;
  }
  const std::wstring parent = FolderOf(path);
  if (GetLastError() != ERROR_PATH_NOT_FOUND || parent.size() <= 1 || parent == folder) {
    RaiseLastError();
  }
  MakeFolders(parent);
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    RaiseLastError();
  }
}

// The complete new content of a file that is written in place, flushed to the disk before the
// file is touched, so that a write of the file that stops part-way leaves it whole somewhere.
// Unless it is kept, it deletes itself.
class TSafetyCopy {
 public:
  TSafetyCopy(const std::wstring& folder, const std::wstring& target,
              std::span<const std::uint8_t> bytes) {
    MakeFolders(folder);
    THandle file;
    path_ = CreateBesideName(folder, NameOf(target), L".copy", [&](const std::wstring& path) {
      file = THandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      return file.Valid();
    });
    try {
      WriteAll(file.Get(), bytes.data(), bytes.size());
      if (!FlushFileBuffers(file.Get())) {
        RaiseLastError();
      }
      file.Close();
    } catch (...) {
      file = THandle();
      DeleteFileW(path_.c_str());
      throw;
    }
  }
  ~TSafetyCopy() {
    if (!kept_) {
      DeleteFileW(path_.c_str());
    }
  }
  TSafetyCopy(const TSafetyCopy&) = delete;
  TSafetyCopy& operator=(const TSafetyCopy&) = delete;

  const std::wstring& Path() const { return path_; }
  // Leaves the copy where it is, for the user.
  void Keep() { kept_ = true; }

 private:
  std::wstring path_;
  bool kept_ = false;
};

}  // namespace

void TSaveTarget::WriteInPlace(std::span<const std::uint8_t> bytes) {
  TImpl& target = *impl_;
  // The very file that was looked at: a replace that gave way closed the handle, so the file is
  // opened once more and must be the same one.
  if (!target.file.Valid()) {
    BY_HANDLE_FILE_INFORMATION info{};
    target.file =
        THandle(OpenRegularFile(target.path, GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, info));
    if (FileIdOf(target.file.Get()) != target.identity) {
      throw EInOutError(ERROR_ACCESS_DENIED);
    }
  }
  const HANDLE file = target.file.Get();

  std::optional<TSafetyCopy> copy;
  try {
    copy.emplace(target.copyFolder, target.path, bytes);
  } catch (const EInOutError& error) {
    // A folder may refuse the copy though its list allows it, as it may a replace's new file.
    const std::wstring state = StateCopyFolder();
    if (error.ErrorCode != ERROR_ACCESS_DENIED || state.empty() || state == target.copyFolder) {
      throw;
    }
    copy.emplace(state, target.path, bytes);
  }
  try {
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
      RaiseLastError();
    }
    WriteAll(file, bytes.data(), bytes.size());
    // The file keeps its length; it is cut only where it grew since it was loaded.
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
      RaiseLastError();
    }
    if (size.QuadPart > static_cast<LONGLONG>(bytes.size()) && !SetEndOfFile(file)) {
      RaiseLastError();
    }
    if (!FlushFileBuffers(file)) {
      RaiseLastError();
    }
    target.file.Close();
  } catch (const EInOutError& error) {
    copy->Keep();
    throw ESaveIncomplete::WrittenInPart(error.ErrorCode, UserPath(copy->Path()));
  }
}
