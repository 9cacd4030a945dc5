#include "FilePath.h"

std::string ExtractFileDir(const std::string& FileName) {
  const std::size_t slash = FileName.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  return slash == 0 ? "/" : FileName.substr(0, slash);
}
