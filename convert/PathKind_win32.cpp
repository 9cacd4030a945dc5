#include <windows.h>

#include <algorithm>
#include <string_view>

#include "FileSystem_win32.h"
#include "InOutError.h"
#include "PathKind.h"

bool NamesAFolder(const std::string& path) {
  try {
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  } catch (const EInOutError&) {
    return false;
  }
}

bool NameIsTaken(const std::string& path) {
  try {
    return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  } catch (const EInOutError&) {
    return false;
  }
}

bool NumbersTellFilesApart(const std::string& path) {
  try {
    const std::wstring system = SystemPath(path);
    std::wstring root(std::max<std::size_t>(system.size() + 2, MAX_PATH + 1), L'\0');
    if (!GetVolumePathNameW(system.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
      return false;
    }
    wchar_t name[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                               MAX_PATH + 1)) {
      return false;
    }
    // FAT gives a file the number of its place in its folder, which another name does not share.
    const std::wstring_view fileSystem = name;
    return fileSystem != L"FAT" && fileSystem != L"FAT32" && fileSystem != L"exFAT";
  } catch (const EInOutError&) {
    return false;
  }
}
