#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

#include "BreedLoader.h"
#include "FileServices.h"
#include "InOutError.h"
#include "RegionTransfer.h"
#include "TempFolder.h"

// File-system faults as they really happen on a POSIX system.
namespace {

namespace fs = std::filesystem;

constexpr uid_t nobody = 65534;

std::int32_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EInOutError& error) {
    return error.ErrorCode;
  }
  return 0;
}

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
  EXPECT_EQ(CodeInChild(false, [&] { ReplaceFileContent(path, ToBytes("changed")); }), 5);
  EXPECT_EQ(ReadBytes(path), ToBytes("; talk about me"));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"locked.cat"});
}

TEST_F(FileFaultsTest, FolderWithoutWriteAccessRefusesTheSave) {
  const std::string path = Write("breed.cat", ToBytes("old"), fs::perms::all);
  fs::permissions(folder_.Path(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(CodeInChild(false, [&] { ReplaceFileContent(path, ToBytes("new")); }), 5);
  EXPECT_EQ(ReadBytes(path), ToBytes("old"));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"breed.cat"});
}

TEST_F(FileFaultsTest, FullDiskLeavesTheOldContent) {
  const std::string path = Write("breed.dog", PatternBytes(900), fs::perms::all);
  const std::int32_t code = CodeInChild(true, [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    ReplaceFileContent(path, PatternBytes(5000, 9));
  });
  EXPECT_EQ(code, 112);
  EXPECT_EQ(ReadBytes(path), PatternBytes(900));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"breed.dog"});
}

TEST_F(FileFaultsTest, SpecialFilesAreRefusedWithoutBlocking) {
  const std::string fifo = folder_.File("pipe.cat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const auto state = std::make_unique<TConverterState>();
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_EQ(CodeOf([&] { LoadBreedFile(path, state->Store1, nullptr); }), 5) << path;
  }
  EXPECT_EQ(CodeOf([&] { ReplaceFileContent(fifo, ToBytes("x")); }), 5);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"pipe.cat"});
}

TEST_F(FileFaultsTest, SymbolicLinkStaysALinkToTheReplacedFile) {
  fs::create_directory(folder_.Path() / "real");
  const std::string real = Write("real/breed.cat", ToBytes("old"), fs::perms::all);
  fs::create_symlink("real/breed.cat", folder_.Path() / "link.cat");
  fs::create_symlink("link.cat", folder_.Path() / "link-to-link.cat");
  ReplaceFileContent(folder_.File("link-to-link.cat"), ToBytes("new"));
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "link.cat"));
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "link-to-link.cat"));
  EXPECT_EQ(ReadBytes(real), ToBytes("new"));
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"link-to-link.cat", "link.cat", "real"}));
  EXPECT_EQ(fs::directory_iterator(folder_.Path() / "real")->path().filename(), "breed.cat");

  fs::create_symlink("real/new.cat", folder_.Path() / "dangling.cat");
  ReplaceFileContent(folder_.File("dangling.cat"), ToBytes("created"));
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
    ReplaceFileContent(path, ToBytes("new"));
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(ReadBytes(path), ToBytes("new"));
  }
  const mode_t mask = umask(027);
  ReplaceFileContent(folder_.File("fresh.cat"), ToBytes("new"));
  umask(mask);
  EXPECT_EQ(fs::status(folder_.File("fresh.cat")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
