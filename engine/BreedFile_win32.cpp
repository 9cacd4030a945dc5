/*
 * Windows side of TBreedFile: handle_ stores the HANDLE as an integer, which Handle converts back,
 * and each system call that fails raises the last Windows error.
 */
#include <windows.h>

#include "BreedFile.h"
#include "FileSystem_win32.h"
#include "InOutError.h"

namespace {

HANDLE Handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

TBreedFile::TBreedFile(const std::string& path, TFileAccess access) : handle_(-1), open_(false) {
  BY_HANDLE_FILE_INFORMATION info{};
  // faWriteChecked asks for write rights too, so it is refused where faReadWrite would be.
  const DWORD rights = access == faReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  handle_ = reinterpret_cast<std::intptr_t>(
      OpenRegularFile(SystemPath(path), rights, FILE_SHARE_READ | FILE_SHARE_WRITE, info));
  open_ = true;
  identity_ = IdentityOf(Handle(handle_), info);
}

TBreedFile::~TBreedFile() {
  if (open_) {
    CloseHandle(Handle(handle_));
  }
}

std::int64_t TBreedFile::Size() {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(Handle(handle_), &size)) {
    RaiseLastError();
  }
  return size.QuadPart;
}

std::size_t TBreedFile::ReadFromSystem(std::uint8_t* buffer, std::size_t count) {
  DWORD got = 0;
  if (!ReadFile(Handle(handle_), buffer, static_cast<DWORD>(count), &got, nullptr)) {
    RaiseLastError();
  }
  return got;
}

std::int64_t TBreedFile::Position() {
  LARGE_INTEGER position{};
  // A zero move from FILE_CURRENT only reports the position.
  if (!SetFilePointerEx(Handle(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) {
    RaiseLastError();
  }
  return position.QuadPart;
}

void TBreedFile::Close() {
  // Cleared first, so the destructor does not close the handle again even when CloseHandle fails.
  open_ = false;
  if (!CloseHandle(Handle(handle_))) {
    RaiseLastError();
  }
}
