#include <windows.h>

#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveCalls_win32.h"
#include "WideText.h"

namespace {

// The user's own folder for what a program keeps on this machine, with Quillbrand's folder in it
// (%LOCALAPPDATA%\Quillbrand, in the \\?\ form); empty where the process has none, or where its
// value is no path.
std::wstring OwnStateFolder() {
  std::wstring local(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetEnvironmentVariableW(L"LOCALAPPDATA", local.data(), static_cast<DWORD>(local.size()));
    if (length == 0) {
      return L"";
    }
    if (length < local.size()) {
      local.resize(length);
      break;
    }
    local.resize(length);
  }
  // Only an absolute path is the user's folder; a relative one would be the current folder's.
  const bool drive = local.size() >= 3 && local[1] == L':' && local[2] == L'\\';
  if (!drive && !StartsWith(local, L"\\\\")) {
    return L"";
  }
  while (!local.empty() && local.back() == L'\\') {
    local.pop_back();
  }
  try {
    return SystemPath(Utf8FromWide(local + L"\\Quillbrand"));
  } catch (const EInOutError&) {
    return L"";
  }
}

// Whether folder lets this process make files, or, where it is missing, the nearest of its
// parents that exists lets it make the folders on the way. A file where a folder would be (a
// file named Quillbrand) takes nothing.
bool FolderCanBeUsed(std::wstring folder) {
  while (folder.size() > 1 && folder.back() == L'\\') {
    folder.pop_back();
  }
  for (bool missing = false;; missing = true) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
             FolderGrants(folder, missing ? FILE_ADD_SUBDIRECTORY : FILE_ADD_FILE);
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
      return false;
    }
    const std::wstring parent = ParentFolder(folder);
    if (parent.size() <= 1 || parent.size() >= folder.size()) {
      return false;
    }
    folder = parent.substr(0, parent.size() - 1);
  }
}

// Makes folder (ending in "\") and those of its parents that are missing. A folder that is there
// is taken as it is: made again, a drive's root answers with access denied, not "exists".
void MakeFoldersFor(const std::wstring& folder, std::vector<std::string>& made) {
  if (SystemSaveCalls().FolderThere(FolderName(folder))) {
    return;
  }
  const std::wstring path = folder.substr(0, folder.size() - 1);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    const std::wstring parent = ParentFolder(path);
    if (GetLastError() != ERROR_PATH_NOT_FOUND || parent.size() <= 1 || parent == folder) {
      RaiseLastError();
    }
    MakeFoldersFor(parent, made);
    if (!CreateDirectoryW(path.c_str(), nullptr)) {
      RaiseLastError();
    }
  }
  made.push_back(FolderName(folder));
}

}  // namespace

std::string FolderName(const std::wstring& folder) {
  const bool root =
      folder.size() < 2 || folder.back() != L'\\' || folder[folder.size() - 2] == L':';
  return Utf8FromWide(root ? folder : folder.substr(0, folder.size() - 1));
}

std::wstring Within(const std::string& folder) {
  const std::wstring wide = WidePath(folder);
  return !wide.empty() && wide.back() == L'\\' ? wide : wide + L"\\";
}

std::unique_ptr<TTargetFile> TWin32SaveSystem::OpenTarget(const std::string& path) {
  return std::make_unique<TWin32Target>(path);
}

TFileIdentity TWin32SaveSystem::IdentityAt(const std::string& path) {
  return ::IdentityAt(SystemPath(path));
}

std::string TWin32SaveSystem::FolderOf(const std::string& path) {
  return FolderName(ParentFolder(SystemPath(path)));
}

// Readable by its owner alone or not, a new file takes its folder's inherited access list until
// it is given the target's.
std::unique_ptr<TNewFile> TWin32SaveSystem::MakeNewFile(const std::string& folder,
                                                        const std::string& forName,
                                                        TNewFileKind kind, bool trial, bool) {
  auto file = std::make_unique<TWin32NewFile>(folder, forName, kind, trial);
  return file->Made() ? std::move(file) : nullptr;
}

std::string TWin32SaveSystem::StateFolder() {
  return Utf8FromWide(OwnStateFolder());
}

bool TWin32SaveSystem::FolderThere(const std::string& folder) {
  const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    throw EInOutError(ioErrorDirectory);
  }
  return true;
}

std::int32_t TWin32SaveSystem::FolderRefusal(const std::string& folder) {
  return FolderCanBeUsed(WidePath(folder)) ? 0 : ioErrorAccessDenied;
}

void TWin32SaveSystem::MakeFolders(const std::string& folder, std::vector<std::string>& made) {
  MakeFoldersFor(Within(folder), made);
}

void TWin32SaveSystem::RemoveFolder(const std::string& folder) {
  RemoveDirectoryW(WidePath(folder).c_str());
}

// The flush of a file carries its name.
void TWin32SaveSystem::FlushFolder(const std::string&) {}

TSaveSystem& SystemSaveCalls() {
  static TWin32SaveSystem calls;
  return calls;
}
