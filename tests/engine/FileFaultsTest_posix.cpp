#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "BreedLoader.h"
#include "BreedSave.h"
#include "FileSave.h"
#include "InOutError.h"
#include "RaisedCode.h"
#include "RegionTransfer.h"
#include "SaveErrors.h"
#include "SyscallTrace.h"
#include "TempFolder.h"

// File-system faults as they really happen on a POSIX system.
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

// Runs action in a forked child and gives the code it raised (0 for none). With privilege is
// false the child runs as an ordinary user, without an administrator's override of permissions.
std::int32_t CodeInChild(bool privileged, const std::function<void()>& action) {
  const pid_t child = fork();
  if (child == 0) {
    if (!privileged && geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) {
      _exit(250);
    }
    const std::int32_t code = CodeOf(action);
    _exit(code < 0 || code > 240 ? 241 : code);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class FileFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged child must reach the folder.
    fs::permissions(folder_.Path(), fs::perms::all);
  }
  std::string Write(const std::string& name, const TBytes& bytes, fs::perms perms) const {
    const std::string path = folder_.Write(name, bytes);
    fs::permissions(path, perms);
    return path;
  }

  TTempFolder folder_;
};

TEST_F(FileFaultsTest, ReadOnlyFileIsRefusedForAnOrdinaryUser) {
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const std::string path = Write("locked.cat", ToBytes("; talk about me"), readOnly);
  const auto state = std::make_unique<TConverterState>();
  EXPECT_EQ(CodeInChild(false, [&] { LoadBreedFile(path, state->Store1, nullptr); }), 5);
  EXPECT_EQ(CodeInChild(false, [&] { SaveFileContent(path, ToBytes("changed")); }), 5);
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about me"));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"locked.cat"});
}

// Written in place, the file needs a safety copy beside it or in the user's state folder.
TEST_F(FileFaultsTest, FolderWithoutWriteAccessAndNoStateFolderRefuseTheSave) {
  const std::string path = Write("breed.cat", ToBytes("old"), fs::perms::all);
  fs::permissions(folder_.Path(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(CodeInChild(false,
                        [&] {
                          setenv("HOME", (folder_.Path() / "home").c_str(), 1);
                          unsetenv("XDG_STATE_HOME");
                          SaveFileContent(path, ToBytes("new"));
                        }),
            5);
  EXPECT_EQ(ReadBytes(path), ToBytes("old"));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"breed.cat"});
}

// On both ways: a replace's new file, or a write in place's safety copy (the file has a second
// link), that cannot be written leaves the file as it was and nothing beside it.
TEST_F(FileFaultsTest, FullDiskLeavesTheOldContent) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "replace");
    fs::remove(folder_.Path() / "game-copy.dog");
    const std::string path = Write("breed.dog", PatternBytes(900), fs::perms::all);
    std::vector<std::string> names{"breed.dog"};
    if (inPlace) {
      fs::create_hard_link(path, folder_.Path() / "game-copy.dog");
      names.push_back("game-copy.dog");
    }
    const std::int32_t code = CodeInChild(true, [&] {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1000, 1000};
      setrlimit(RLIMIT_FSIZE, &limit);
      SaveFileContent(path, PatternBytes(5000, 9));
    });
    EXPECT_EQ(code, 112);
    EXPECT_EQ(ReadBytes(path), PatternBytes(900));
    EXPECT_EQ(folder_.Names(), names);
  }
}

// A folder inside folder so deep that it has room for "/t.cat" but not for the shortest hidden
// name, "/.quillbrand-" and 8 digits.
fs::path FolderTooDeepForAHiddenName(const fs::path& folder) {
  const std::size_t depth = PATH_MAX - 16;
  fs::path deep = folder;
  while (deep.string().size() < depth) {
    deep /= std::string(std::min<std::size_t>(200, depth - deep.string().size() - 1), 'd');
    fs::create_directory(deep);
  }
  return deep;
}

// A folder so deep that a hidden name beside the file would pass the system's limit on paths
// takes no new file: the file is written in place, its copy kept in the state folder.
TEST_F(FileFaultsTest, FolderTooDeepForAHiddenNameIsWrittenInPlace) {
  const fs::path deep = FolderTooDeepForAHiddenName(folder_.Path());
  const std::string target = (deep / "t.cat").string();
  ASSERT_LT(target.size(), static_cast<std::size_t>(PATH_MAX));
  WriteBytes(target, ToBytes("old"));
  const fs::path home = folder_.Path() / "home";
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(CheckFileSavable(target), smInPlace);
  EXPECT_EQ(SaveFileContent(target, ToBytes("new")), smInPlace);
  EXPECT_EQ(ReadBytes(target), ToBytes("new"));
  EXPECT_EQ(NamesIn(deep), std::vector<std::string>{"t.cat"});
  EXPECT_TRUE(fs::is_empty(home / ".local/state/quillbrand"));
}

// Where such a folder is what keeps a file from being saved (a new file, or one whose copy finds
// no state folder either), the save and its dry run say that the name is too long (3), not that
// access is denied, and make nothing.
TEST_F(FileFaultsTest, FolderTooDeepForAHiddenNameSaysSo) {
  const fs::path deep = FolderTooDeepForAHiddenName(folder_.Path());
  fs::permissions(deep, fs::perms::all);
  const std::string existing = (deep / "t.cat").string();
  WriteBytes(existing, ToBytes("old"));
  fs::permissions(existing, fs::perms::all);
  // A state folder that takes nothing: not the saver's (run as nobody), or closed to the saver.
  const fs::path state = folder_.Path() / "closed-state";
  fs::create_directory(state);
  fs::permissions(state, fs::perms::owner_read | fs::perms::owner_exec);
  for (const std::string& target : {existing, (deep / "n.cat").string()}) {
    for (const bool dryRun : {true, false}) {
      EXPECT_EQ(CodeInChild(false,
                            [&] {
                              unsetenv("HOME");
                              setenv("XDG_STATE_HOME", state.c_str(), 1);
                              if (dryRun) {
                                CheckFileSavable(target);
                              } else {
                                SaveFileContent(target, ToBytes("new"));
                              }
                            }),
                ioErrorPathNotFound)
          << target << (dryRun ? " (dry run)" : "");
    }
  }
  EXPECT_EQ(ReadBytes(existing), ToBytes("old"));
  EXPECT_EQ(NamesIn(deep), std::vector<std::string>{"t.cat"});
  EXPECT_TRUE(fs::is_empty(state));
}

// The safety copy goes only to a folder of the saver's own: an administrator's save with another
// user's state folder makes nothing there.
TEST_F(FileFaultsTest, SafetyCopyGoesOnlyToAStateFolderOfTheSaversOwn) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs a folder of another user's";
  }
  const fs::path locked = folder_.Path() / "locked";
  fs::create_directory(locked);
  const std::string path = Write("locked/breed.cat", ToBytes("old"), fs::perms::all);
  // The folder takes no new file, so the save needs the state folder.
  const fs::path others = folder_.Path() / "others-state";
  fs::create_directory(others);
  ASSERT_EQ(chown(others.c_str(), nobody, nobody), 0);
  const fs::path home = folder_.Path() / "home";
  const int status = CodeInChild(true, [&] {
    setenv("XDG_STATE_HOME", others.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    const int fd = open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    ioctl(fd, FS_IOC_GETFLAGS, &flags);
    flags |= FS_IMMUTABLE_FL;
    if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) {
      _exit(242);
    }
    const TSaveMethod method = SaveFileContent(path, ToBytes("new"));
    flags &= ~FS_IMMUTABLE_FL;
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    _exit(method == smInPlace ? 0 : 243);
  });
  if (status == 242) {
    GTEST_SKIP() << "the test folder cannot be made immutable here";
  }
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_TRUE(fs::is_empty(others));
  EXPECT_TRUE(fs::is_empty(home / ".local/state/quillbrand"));
}

// A real file system that runs out of room, mounted in a namespace of the child's own.
TEST_F(FileFaultsTest, FileSystemThatFillsUpDuringTheSave) {
  const std::string mountPoint = folder_.File("small-disk");
  fs::create_directory(mountPoint);
  const std::int32_t code = CodeInChild(true, [&] {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      _exit(242);
    }
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
      _exit(242);
    }
    const std::string path = mountPoint + "/breed.cat";
    std::ofstream(path, std::ios::binary) << std::string(20000, 'o');
    try {
      SaveFileContent(path, PatternBytes(60000));
    } catch (const EInOutError& error) {
      // The old content and nothing else must still be on the disk.
      const bool intact = ReadBytes(path) == TBytes(20000, 'o') &&
                          std::distance(fs::directory_iterator(mountPoint), {}) == 1;
      _exit(intact ? error.ErrorCode : 243);
    }
    _exit(0);
  });
  if (code == 242) {
    GTEST_SKIP() << "no user and mount namespaces here";
  }
  EXPECT_EQ(code, 112);
}

// /proc/self/mem opens as a regular file, but reading its first bytes (address 0) fails.
TEST_F(FileFaultsTest, LoadThatFailsPartWayMarksTheStore) {
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(folder_.Write("good.cat", ToBytes("; talk about me")), state->Store1, nullptr);
  try {
    LoadBreedFile("/proc/self/mem", state->Store1, nullptr);
    FAIL() << "the load did not fail";
  } catch (const EInOutError& error) {
    if (error.ErrorCode == 5 || error.ErrorCode == 2) {
      GTEST_SKIP() << "/proc/self/mem cannot be opened here";
    }
    EXPECT_EQ(error.ErrorCode, 31);
  }
  EXPECT_TRUE(state->Store1.Partial);
  EXPECT_EQ(state->Store1.Length, 0);
  LoadBreedFile(folder_.File("good.cat"), state->Store1, nullptr);
  EXPECT_FALSE(state->Store1.Partial);
  EXPECT_EQ(state->Store1.Length, 15);
}

// A close can report that the file was not read correctly, as a network file system does.
TEST_F(FileFaultsTest, LoadWhoseCloseFailsLeavesTheStoreIncomplete) {
  if (const std::string why = StraceUnavailable(); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string path = folder_.Write("breed.cat", ToBytes("zzzz; CCCCtalk about mezzzz"));
  const std::vector<std::string> probe{QUILLBRAND_LOAD_PROBE_PATH, path};
  TTracedRun dry(probe, {});
  ASSERT_EQ(dry.Wait(), 0);
  EXPECT_EQ(dry.Out(), "0 0 27\n");
  // The close of the descriptor that the file's bytes were read from.
  const std::vector<TTracedCall> calls = dry.Calls();
  std::string close;
  int ordinal = 0;
  for (std::size_t i = 0; i < calls.size() && ordinal == 0; ++i) {
    if (calls[i].Name == "read" && calls[i].Text.find("\"zzzz; ") != std::string::npos) {
      close = "close(" + calls[i].Text.substr(5, calls[i].Text.find(',') - 5) + ")";
    } else if (!close.empty() && calls[i].Text.rfind(close, 0) == 0) {
      ordinal = Ordinal(calls, i);
    }
  }
  ASSERT_NE(ordinal, 0) << "the file was not read and closed";

  TTracedRun failing(probe, {"-e", "inject=close:error=EIO:when=" + std::to_string(ordinal)});
  ASSERT_EQ(failing.Wait(), 0);
  EXPECT_EQ(failing.Out(), "31 1 27\n");
}

// Opening a device or a FIFO for writing already acts on it, so only a regular file is.
TEST_F(FileFaultsTest, OnlyARegularFileIsOpenedForWriting) {
  const std::string fifo = folder_.File("pipe.cat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::string socketPath = folder_.File("socket.cat");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  struct TCase {
    std::string path;
    std::int32_t code;
  };
  std::vector<TCase> cases{
      {folder_.Write("breed.cat", ToBytes("; talk about me")), 0}, {fifo, 5}, {socketPath, 5}};
  // A node of the null device of the test's own, which nothing else opens.
  const std::string device = folder_.File("device.cat");
  if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    cases.push_back({device, 5});
  } else {
    std::cout << "no device node here (creating one needs root): only the FIFO and socket\n";
  }

  const auto state = std::make_unique<TConverterState>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.path);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, c.path.c_str(), IN_CLOSE_WRITE), 0);
    EXPECT_EQ(CodeOf([&] { LoadBreedFile(c.path, state->Store1, nullptr); }), c.code);
    alignas(inotify_event) char events[4096];
    const bool openedForWriting = read(watch, events, sizeof events) > 0;
    EXPECT_EQ(openedForWriting, c.code == 0);
    close(watch);
  }
  close(listening);
}

TEST_F(FileFaultsTest, SpecialFilesAreRefusedWithoutBlocking) {
  const std::string fifo = folder_.File("pipe.cat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const auto state = std::make_unique<TConverterState>();
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), 5) << path;
  }
  EXPECT_EQ(CodeOf([&] { SaveFileContent(fifo, ToBytes("x")); }), 5);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"pipe.cat"});
}

TEST_F(FileFaultsTest, SymbolicLinkStaysALinkToTheReplacedFile) {
  fs::create_directory(folder_.Path() / "real");
  const std::string real = Write("real/breed.cat", ToBytes("old"), fs::perms::all);
  fs::create_symlink("real/breed.cat", folder_.Path() / "link.cat");
  fs::create_symlink("link.cat", folder_.Path() / "link-to-link.cat");
  SaveFileContent(folder_.File("link-to-link.cat"), ToBytes("new"));
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "link.cat"));
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "link-to-link.cat"));
  EXPECT_EQ(ReadBytes(real), ToBytes("new"));
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"link-to-link.cat", "link.cat", "real"}));
  EXPECT_EQ(fs::directory_iterator(folder_.Path() / "real")->path().filename(), "breed.cat");

  fs::create_symlink("real/new.cat", folder_.Path() / "dangling.cat");
  SaveFileContent(folder_.File("dangling.cat"), ToBytes("created"));
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "dangling.cat"));
  EXPECT_EQ(ReadBytes(folder_.File("real/new.cat")), ToBytes("created"));
}

TEST_F(FileFaultsTest, ReplacedFileKeepsItsPermissionBits) {
  const fs::perms modes[] = {fs::perms::owner_read | fs::perms::owner_write,
                             fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read,
                             fs::perms::owner_all | fs::perms::group_exec};
  for (const fs::perms mode : modes) {
    const std::string path = Write("breed.cat", ToBytes("old"), mode);
    SaveFileContent(path, ToBytes("new"));
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  }
  const mode_t mask = umask(027);
  SaveFileContent(folder_.File("fresh.cat"), ToBytes("new"));
  umask(mask);
  EXPECT_EQ(fs::status(folder_.File("fresh.cat")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FileFaultsTest, NameAtTheFileSystemsLimitCanBeReplaced) {
  const std::string path = Write(std::string(250, 'n') + ".cat", ToBytes("old"), fs::perms::all);
  SaveFileContent(path, ToBytes("new"));
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_EQ(folder_.Names().size(), 1u);
}

// A name given through /dev/fd/N or /proc/self/fd/N reaches the file that the descriptor holds.
// A new file in its place would part the name from the holder, which would keep reading the old
// content: the file is written in place, also while it keeps its name.
TEST_F(FileFaultsTest, FileNamedThroughAnOpenDescriptorIsWrittenInPlace) {
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::string path = Write("held.cat", ToBytes("old"), fs::perms::all);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string name = prefix + std::to_string(held);
    EXPECT_EQ(CheckFileSavable(name), smInPlace) << name;
    EXPECT_EQ(SaveFileContent(name, ToBytes("new")), smInPlace) << name;
    char seen[8] = {};
    EXPECT_EQ(pread(held, seen, sizeof seen, 0), 3) << name;
    EXPECT_EQ(std::string(seen), "new") << name;
    close(held);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << name;
    EXPECT_EQ(ReadBytes(path), ToBytes("new")) << name;
    EXPECT_EQ(folder_.Names(), std::vector<std::string>{"held.cat"}) << name;
  }
}

// A system that takes a step and quietly gives the new file something else: in a folder with the
// set-group bit a new file gets the folder's group, and a saver outside that group who gives it
// the set-group bit has it cleared without an error. The look at what the new file really has
// sends the save in place (where the system's own write clears the bit too, as it does for any
// write in place by such a saver).
TEST_F(FileFaultsTest, QuietlyClearedSetGroupBitSendsTheSaveInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs a group that the saver is not in, which only an administrator makes";
  }
  constexpr gid_t games = 4242;
  const fs::path shared = folder_.Path() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), 0, games), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02777), 0);
  const std::string path = (shared / "t.cat").string();
  WriteBytes(path, ToBytes("old"));
  ASSERT_EQ(chown(path.c_str(), nobody, games), 0);
  ASSERT_EQ(chmod(path.c_str(), 02666), 0);
  const auto savedAs = [&](bool dryRun) {
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
        _exit(250);
      }
      try {
        _exit((dryRun ? CheckFileSavable(path) : SaveFileContent(path, ToBytes("new"))) == smInPlace
                  ? 0
                  : 1);
      } catch (const EInOutError& error) {
        _exit(2);
      }
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  EXPECT_EQ(savedAs(true), 0);
  EXPECT_EQ(savedAs(false), 0);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0666u);
  EXPECT_EQ(after.st_gid, games);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  EXPECT_EQ(NamesIn(shared), std::vector<std::string>{"t.cat"});
}

// Without /proc a file written in place is opened for writing by its name again, and what that
// open gives is compared with the file that was looked at: another program that covers the name
// for that moment (a mount over it, gone again before the save looks at the name once more) does
// not get its file written. Run in a mount namespace without /proc, which needs root.
TEST_F(FileFaultsTest, FileThatCoversTheNameAtTheOpenIsNotWrittenWithoutProc) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs a mount namespace without /proc, which only an administrator makes";
  }
  const std::string path = Write("t.cat", ToBytes("old"), fs::perms::all);
  fs::create_hard_link(path, folder_.Path() / "link.cat");
  const std::string cover = Write("other.cat", ToBytes("another program's"), fs::perms::all);
  for (const bool covered : {true, false}) {
    if (covered) {
      setenv("QUILLBRAND_COVER_WITH", cover.c_str(), 1);
    }
    const std::string command = std::string(QUILLBRAND_SAVE_PROBE_PATH) + " " + path + " new";
    FILE* const probe = popen(command.c_str(), "r");
    unsetenv("QUILLBRAND_COVER_WITH");
    ASSERT_NE(probe, nullptr);
    char said[32] = {};
    const bool read = std::fgets(said, sizeof said, probe) != nullptr;
    const int status = pclose(probe);
    ASSERT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    if (covered) {
      EXPECT_EQ(std::string(said), "5 0\n");
      EXPECT_EQ(ReadBytes(path), ToBytes("old"));
    } else {
      EXPECT_EQ(std::string(said), "0 1\n");
      EXPECT_EQ(ReadBytes(path), ToBytes("new"));
    }
    EXPECT_EQ(ReadBytes(cover), ToBytes("another program's")) << covered;
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"link.cat", "other.cat", "t.cat"}))
        << covered;
  }
}

}  // namespace
