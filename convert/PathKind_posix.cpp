#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "PathKind.h"

bool NamesAFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool NameIsTaken(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

bool NumbersTellFilesApart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) {
    return false;
  }
  // FUSE drivers, fusefat and exfat-fuse among them, may number a file per spelling; the kernel's
  // FAT and exFAT number a file anew each time it is read in; SMB clients without server numbers
  // make numbers up.
  constexpr long fuse = 0x65735546;
  constexpr long smb2 = static_cast<long>(0xFE534D42);
  constexpr long cifs = static_cast<long>(0xFF534D42);
  switch (static_cast<long>(info.f_type)) {
    case fuse:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case smb2:
    case cifs:
      return false;
    default:
      return true;
  }
}
