#include <sys/stat.h>

#include "PathKind.h"

bool NamesAFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
