#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileSave.h"
#include "InOutError.h"

// Saves its second argument as the content of the file named by its first, in a mount namespace
// of its own in which /proc is not mounted, and says "code method" (code 0 where the save
// succeeded, method 1 in place). Where QUILLBRAND_COVER_WITH names a file, another program
// covers the target's name with it (a bind mount) for the moment in which the save opens the
// target for writing by its name, and takes it away again. Needs root.
namespace {

using TOpen = int (*)(const char*, int, ...);

const char* coveredName = nullptr;

}  // namespace

// The program's own open, in place of the C library's, for the moment of the cover.
extern "C" int open(const char* path, int flags, ...) {
  static const auto real = reinterpret_cast<TOpen>(dlsym(RTLD_NEXT, "open"));
  mode_t mode = 0;
  if ((flags & (O_CREAT | O_TMPFILE)) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  const char* cover = std::getenv("QUILLBRAND_COVER_WITH");
  if (cover == nullptr || coveredName == nullptr || std::strcmp(path, coveredName) != 0 ||
      (flags & O_ACCMODE) != O_RDWR) {
    return real(path, flags, mode);
  }
  coveredName = nullptr;
  if (mount(cover, path, nullptr, MS_BIND, nullptr) != 0) {
    _exit(97);
  }
  const int fd = real(path, flags, mode);
  if (umount2(path, MNT_DETACH) != 0) {
    _exit(96);
  }
  return fd;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    return 64;
  }
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      umount2("/proc", MNT_DETACH) != 0) {
    return 99;
  }
  coveredName = argv[1];
  int code = 0;
  TSaveMethod method = smReplace;
  try {
    const std::string content = argv[2];
    method = SaveFileContent(
        argv[1], std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
  } catch (const EInOutError& error) {
    code = error.ErrorCode;
  }
  std::printf("%d %d\n", code, method == smInPlace ? 1 : 0);
  std::fflush(stdout);
  // Without /proc the leak check at the end could not look at the process.
  _exit(0);
}
