/*
 * Answers questions about names on Linux through stat, lstat, statfs, readdir and readlink,
 * keeping no state between calls. NamesAFolder follows links while NameIsTaken does not, so a link
 * that leads nowhere takes a name but is no folder. A failing system call gives false, or no
 * names.
 */
#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "FileSystem_posix.h"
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
  // The folder of "a/b" is "a", that of "/b" is "/", and that of a bare "b" is ".".
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct statfs info {};
  if (statfs(folder.c_str(), &info) != 0) {
    // A file system that cannot be queried is treated as one whose numbers cannot be trusted.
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

bool ListedAsSpelt(const std::string& path) {
  DIR* const folder = opendir(ParentFolder(path).c_str());
  if (folder == nullptr) {
    return false;
  }
  const std::string name = NameOf(path);
  bool listed = false;
  while (const dirent* entry = readdir(folder)) {
    // The comparison is byte for byte, so "Tabby.cat" is not found where the folder keeps
    // "tabby.cat".
    if (entry->d_name == name) {
      listed = true;
      break;
    }
  }
  closedir(folder);
  return listed;
}

std::vector<std::string> NamesBeside(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* const folder = opendir(ParentFolder(path).c_str())) {
    while (const dirent* entry = readdir(folder)) {
      // Everything readdir lists is kept, "." and ".." included.
      names.emplace_back(entry->d_name);
    }
    closedir(folder);
  }
  return names;
}

std::string LinkLeadsTo(const std::string& path) {
  std::string current = path;
  // At most 40 links are followed; after that the name reached so far is returned.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      return current;
    }
    std::vector<char> text(static_cast<std::size_t>(PATH_MAX) + 1);
    // readlink adds no closing NUL, so only length bytes are taken.
    const ssize_t length = readlink(current.c_str(), text.data(), text.size() - 1);
    if (length <= 0) {
      return current;
    }
    const std::string next(text.data(), static_cast<std::size_t>(length));
    const std::size_t slash = current.find_last_of('/');
    // A relative link text is resolved against the link's own folder, so "cats/a" leading to "b"
    // continues at "cats/b". An absolute text replaces the path.
    current = next.front() == '/' || slash == std::string::npos
                  ? next
                  : current.substr(0, slash + 1) + next;
  }
  return current;
}
