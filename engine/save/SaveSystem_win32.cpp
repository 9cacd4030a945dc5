#include "FileSecurity_win32.h"
#include "InOutError.h"
#include "SaveCalls_win32.h"
#include "WideText.h"

// The Win32 calls behind the save; failures carry the system's own GetLastError code.

std::string FolderName(const std::wstring& folder) {
  const bool root =
      folder.size() < 2 || folder.back() != L'\\' || folder[folder.size() - 2] == L':';
  return Utf8FromWide(root ? folder : folder.substr(0, folder.size() - 1));
}

std::wstring Within(const std::string& folder) {
  const std::wstring wide = WidePath(folder);
  return !wide.empty() && wide.back() == L'\\' ? wide : wide + L"\\";
}

namespace {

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
void MakeFoldersWithin(const std::wstring& folder) {
  if (SystemSaveCalls().FolderThere(FolderName(folder))) {
    return;
  }
  const std::wstring path = folder.substr(0, folder.size() - 1);
  if (CreateDirectoryW(path.c_str(), nullptr)) {
    return;
  }
  const std::wstring parent = ParentFolder(path);
  if (GetLastError() != ERROR_PATH_NOT_FOUND || parent.size() <= 1 || parent == folder) {
    RaiseLastError();
  }
  MakeFoldersWithin(parent);
  if (!CreateDirectoryW(path.c_str(), nullptr)) {
    RaiseLastError();
  }
}

class TSystemSaveCalls final : public TSaveSystem {
 public:
  std::unique_ptr<TTargetFile> OpenTarget(const std::string& path) override { return LookAt(path); }

  TFileIdentity IdentityAt(const std::string& path) override {
    return ::IdentityAt(SystemPath(path));
  }

  std::string FolderOf(const std::string& path) override {
    return FolderName(ParentFolder(SystemPath(path)));
  }

  std::unique_ptr<TNewFile> MakeNewFile(const std::string& folder, const std::string& forName,
                                        TNewFileKind kind, bool trial, bool) override {
    return MakeFile(folder, forName, kind, trial);
  }

  // A state folder whose name is no path is no place for a copy.
  std::string StateFolder() override {
    try {
      return FolderName(::StateFolder());
    } catch (const EInOutError&) {
      return "";
    }
  }

  bool FolderThere(const std::string& folder) override {
    const DWORD attributes = GetFileAttributesW(WidePath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      throw EInOutError(ERROR_DIRECTORY);
    }
    return true;
  }

  std::int32_t FolderRefusal(const std::string& folder) override {
    return FolderCanBeUsed(WidePath(folder)) ? 0 : ERROR_ACCESS_DENIED;
  }

  void MakeFolders(const std::string& folder) override { MakeFoldersWithin(Within(folder)); }

  // The flush of a file carries its name.
  void FlushFolder(const std::string&) override {}
};

}  // namespace

TSaveSystem& SystemSaveCalls() {
  static TSystemSaveCalls calls;
  return calls;
}
