#include "Volume_posix.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The mounts of the test's volumes that a FUSE daemon serves: the daemon lives in the test's
// mount namespace and keeps it, and so its mount, alive after the test process.
void DetachFuseMountsOfVolumes() {
  const std::string volumes = (fs::temp_directory_path() / "quillbrand-test-").string();
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t type = line.find(" - ");
    if (point.rfind(volumes, 0) == 0 && type != std::string::npos &&
        line.compare(type + 3, 4, "fuse") == 0) {
      umount2(point.c_str(), MNT_DETACH);
    }
  }
}

// The test process's own mount namespace, in which the mounts of its volumes stay; empty when it
// has one, else why not. A watchdog in it detaches what a FUSE daemon serves once the test
// process has ended, however it ended.
const std::string& OwnMountNamespace() {
  static const std::string why = []() -> std::string {
    if (geteuid() != 0) {
      return "mounting file systems needs root";
    }
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("no mount namespace of the test's own: ") + std::strerror(errno);
    }
    // The test process alone holds the pipe's end (programs that it starts do not inherit it),
    // so the watchdog reads its end once the process is gone.
    int alive[2];
    if (pipe2(alive, O_CLOEXEC) != 0) {
      return std::string("no pipe: ") + std::strerror(errno);
    }
    if (fork() == 0) {
      close(alive[1]);
      char ignored = 0;
      while (read(alive[0], &ignored, 1) < 0 && errno == EINTR) {
      }
      DetachFuseMountsOfVolumes();
      _exit(0);
    }
    close(alive[0]);
    return "";
  }();
  return why;
}

bool Supported(const std::string& type) {
  std::ifstream filesystems("/proc/filesystems");
  for (std::string line; std::getline(filesystems, line);) {
    if (line.substr(line.find('\t') + 1) == type) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool RunCommand(const std::vector<std::string>& command, std::string& why) {
  if (access(command.front().c_str(), X_OK) != 0) {
    why = command.front() + " is not installed (tools/install-dependencies installs it)";
    return false;
  }
  // Its output goes to a file: a FUSE daemon that it starts keeps a pipe open for as long as the
  // file system stays mounted.
  const TTempFolder logFolder;
  const std::string log = logFolder.File("output");
  const pid_t child = fork();
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& argument : command) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!done) {
    std::ifstream output(log);
    why = command.front() + " failed: " + std::string(std::istreambuf_iterator<char>(output), {});
  }
  return done;
}

TVolume::TVolume(TVolumeKind kind, const std::function<void(const fs::path&)>& fillLower,
                 const std::string& options)
    : kind_(kind),
      options_(options),
      image_(folder_.File("image")),
      mounted_(folder_.Path() / "mounted") {
  unavailable_ = OwnMountNamespace();
  if (!unavailable_.empty()) {
    return;
  }
  fs::create_directory(mounted_);
  const char* kernelType = kind == vkXfs       ? "xfs"
                           : kind == vkExt4    ? "ext4"
                           : kind == vkOverlay ? "overlay"
                                               : "fuse";
  if (!Supported(kernelType)) {
    unavailable_ = std::string("the kernel has no ") + kernelType;
    return;
  }
  if (kind == vkOverlay) {
    for (const char* layer : {"lower", "upper", "work"}) {
      fs::create_directory(folder_.Path() / layer);
    }
    if (fillLower) {
      fillLower(folder_.Path() / "lower");
    }
    Mount();
    return;
  }
  // XFS takes no smaller file system; the image is sparse.
  std::ofstream(image_).close();
  fs::resize_file(image_, kind == vkXfs ? 300u << 20 : 16u << 20);
  const std::vector<std::string> make =
      kind == vkXfs     ? std::vector<std::string>{"/usr/sbin/mkfs.xfs", "-q", "-f", image_}
      : kind == vkExt4  ? std::vector<std::string>{"/usr/sbin/mkfs.ext4", "-q", "-F", image_}
      : kind == vkNtfs  ? std::vector<std::string>{"/usr/sbin/mkntfs", "-q", "-F", "-f", image_}
      : kind == vkExfat ? std::vector<std::string>{"/usr/sbin/mkfs.exfat", image_}
                        : std::vector<std::string>{"/usr/sbin/mkfs.vfat", image_};
  if (RunCommand(make, unavailable_)) {
    Mount();
  }
}

bool TVolume::Mount() {
  const std::string at = mounted_.string();
  const std::string layers =
      "lowerdir=" + (folder_.Path() / "lower").string() + ",upperdir=" + Upper().string() +
      ",workdir=" + (folder_.Path() / "work").string() + (options_.empty() ? "" : "," + options_);
  const std::vector<std::string> mount =
      kind_ == vkOverlay
          ? std::vector<std::string>{"/usr/bin/mount", "-t", "overlay", "overlay", "-o", layers, at}
      : kind_ == vkNtfs ? std::vector<std::string>{"/usr/bin/ntfs-3g", image_, at}
      // exfat-fuse takes only a block device, which the loop option makes.
      : kind_ == vkExfat
          ? std::vector<std::string>{"/usr/bin/mount", "-t", "exfat-fuse", "-o", "loop", image_, at}
      : kind_ == vkVfat ? std::vector<std::string>{"/usr/bin/fusefat", "-o", "rw+", image_, at}
                        : std::vector<std::string>{"/usr/bin/mount", "-o", "loop", image_, at};
  return RunCommand(mount, unavailable_);
}

void TVolume::Remount(const std::function<void(const std::string& image)>& change) {
  if (umount2(mounted_.c_str(), 0) != 0) {
    unavailable_ = std::string("cannot unmount: ") + std::strerror(errno);
    return;
  }
  change(image_);
  Mount();
}

TVolume::~TVolume() {
  if (!unavailable_.empty()) {
    return;
  }
  // A FUSE daemon may still hold the mount for a moment after the last file is closed.
  for (int attempt = 0; umount2(mounted_.c_str(), 0) != 0; ++attempt) {
    if (errno != EBUSY || attempt == 50) {
      umount2(mounted_.c_str(), MNT_DETACH);
      return;
    }
    usleep(20000);
  }
}
