/*
 * Answers the same questions about names on Windows through the wide-character file API, first
 * turning each UTF-8 path into a system path with SystemPath. An EInOutError from that turn gives
 * false or no names, just as a failing system call does. Attributes tell whether a name exists or
 * is a folder. The volume's file-system name tells whether numbers tell files apart, and a listing
 * of the parent folder tells how a name is spelt.
 */
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "FileSystem_win32.h"
#include "InOutError.h"
#include "PathKind.h"
#include "WideText.h"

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
    // The buffer holds the whole path plus two units, and at least MAX_PATH + 1, for the root that
    // GetVolumePathNameW writes.
    std::wstring root(std::max<std::size_t>(system.size() + 2, MAX_PATH + 1), L'\0');
    if (!GetVolumePathNameW(system.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
      return false;
    }
    wchar_t name[MAX_PATH + 1] = {};
    // Only the file system's name is asked for; every other output is passed as null.
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name,
                               MAX_PATH + 1)) {
      return false;
    }
    // FAT gives a file the number of its place in its folder, which another name does not share.
    const std::wstring_view fileSystem = name;
    // Any other name counts as telling files apart. The comparison is exact, including case.
    return fileSystem != L"FAT" && fileSystem != L"FAT32" && fileSystem != L"exFAT";
  } catch (const EInOutError&) {
    return false;
  }
}

bool ListedAsSpelt(const std::string& path) {
  try {
    const std::wstring system = SystemPath(path);
    const std::wstring name = NameOf(system);
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW((ParentFolder(system) + L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      return false;
    }
    bool listed = false;
    // The first entry is already in found, hence the do-while. The comparison goes unit by unit,
    // so "Tabby.cat" does not match a listed "tabby.cat".
    do {
      listed = name == found.cFileName;
    } while (!listed && FindNextFileW(search, &found));
    FindClose(search);
    return listed;
  } catch (const EInOutError&) {
    return false;
  }
}

std::vector<std::string> NamesBeside(const std::string& path) {
  std::vector<std::string> names;
  try {
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW((ParentFolder(SystemPath(path)) + L"*").c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      return names;
    }
    // Every listed name is kept, "." and ".." included when the system lists them.
    do {
      names.push_back(Utf8FromWide(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
  } catch (const EInOutError&) {
  }
  return names;
}

// Links are left to the system, which follows those that lead somewhere.
std::string LinkLeadsTo(const std::string& path) {
  return path;
}
