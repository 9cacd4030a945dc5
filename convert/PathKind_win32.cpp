#include <windows.h>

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
