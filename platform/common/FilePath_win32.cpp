#include "FilePath.h"

std::string ExtractFileDir(const std::string& FileName) {
  const std::size_t separator = FileName.find_last_of("\\/");
  if (separator == std::string::npos) {
    // "C:name" lies in the current folder of drive C.
    return FileName.size() > 2 && FileName[1] == ':' ? FileName.substr(0, 2) : std::string();
  }
  // The separator of a root stays: "\", "C:\", "\\?\C:\".
  const bool root = separator == 0 || FileName[separator - 1] == ':';
  return FileName.substr(0, root ? separator + 1 : separator);
}
