#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "FileIdentity.h"

// What the Win32 file services share: the system's error codes, handles that close themselves,
// paths in the system's own form, and the identity of a file.

[[noreturn]] void RaiseLastError();

// A path as the program passes it (UTF-8) in UTF-16; a name that is no text raises 123.
std::wstring WidePath(const std::string& utf8);
bool StartsWith(const std::wstring& text, const wchar_t* prefix);
// A path as the user knows it: a drive's or a share's without the \\?\ prefix.
std::string UserPath(const std::wstring& path);

// The absolute form of a path, in the \\?\ form where it names a drive or a share, so that a
// name beside a file whose path is near MAX_PATH long still fits. Device names (\\.\NUL) are left
// as they are, and a \\?\ path is taken exactly as it is given.
std::wstring SystemPath(const std::string& utf8);

// The folder that holds path, ending in "\\".
std::wstring ParentFolder(const std::wstring& path);
// The last part of path.
std::wstring NameOf(const std::wstring& path);

// A handle that closes itself.
class THandle {
 public:
  THandle() = default;
  explicit THandle(HANDLE handle) : handle_(handle) {}
  ~THandle();
  THandle(THandle&& other) noexcept : handle_(other.Release()) {}
  THandle& operator=(THandle&& other) noexcept;
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;

  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  HANDLE Release();
  // Closes it and raises the error the close reports.
  void Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens an existing file with access, as a load or a save needs it; anything that is not a file
// on a disk (a folder, a device, a pipe) is refused with access denied.
HANDLE OpenRegularFile(const std::wstring& path, DWORD access, DWORD share,
                       BY_HANDLE_FILE_INFORMATION& info);

// Writes every byte from the file position on; where written is given, it counts the bytes that
// reached the file, also when a write fails.
void WriteAll(HANDLE handle, const std::uint8_t* data, std::size_t count,
              std::size_t* written = nullptr);

// What tells one file from every other on the system: its volume and its file ID there.
struct TFileId {
  std::uint64_t volume = 0;
  std::uint8_t id[16] = {};
  bool operator==(const TFileId&) const = default;
};
// Nothing where the system does not say, or gives no ID that tells the file from others.
std::optional<TFileId> FileIdOf(HANDLE handle);
// The identity of the file at path, opened without access to its content; nothing where it
// cannot be opened.
std::optional<TFileId> FileIdAt(const std::wstring& path);

// The identity of the open file that info describes: its file ID where the system gives one
// (zero where it gives none), its size and its last write time.
TFileIdentity IdentityOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info);
// The identity of the file at path, as a load of it would find it; not Known where nothing can be
// opened there.
TFileIdentity IdentityAt(const std::wstring& path);

// Makes a new name "~" + fileName + ".quillbrand-" + 8 hex digits + extension in folder (which
// ends in "\") through place, which gives false with the system's error set when it could not
// use the name, ERROR_FILE_EXISTS when the name is taken. The name is cut between characters,
// and cut shorter while the file system calls it too long. Gives the path made.
std::wstring CreateHiddenName(const std::wstring& folder, const std::wstring& fileName,
                              const wchar_t* extension,
                              const std::function<bool(const std::wstring&)>& place);

// Gives the open file (opened with DELETE) the name to, in the same volume, replacing a file
// there only where replace says so: one rename, through the handle, so that the file renamed is
// the one that was opened. False with the system's error set where it fails.
bool RenameThrough(HANDLE file, const std::wstring& to, bool replace);
// Marks the open file (opened with DELETE) to be deleted when its last handle closes; false with
// the system's error set where it cannot be.
bool DeleteThrough(HANDLE file);
// Takes back the mark of DeleteThrough; false with the system's error set where it cannot be.
bool KeepThrough(HANDLE file);
