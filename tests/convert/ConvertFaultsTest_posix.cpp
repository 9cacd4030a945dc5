#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "BreedState.h"
#include "RunProcess.h"
#include "SyscallTrace.h"
#include "TempFolder.h"
#include "Volume_posix.h"

// The converter's save under faults injected into its system calls, and saves by other users.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;
constexpr uid_t nobody = 65534;

bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

class ConvertFaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = StraceUnavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
  }
  std::vector<std::string> Command() const { return {converter, donor_, target_}; }
  // The old target with a second hard link, which sends its save the in-place way.
  void WriteLinkedTarget() {
    fs::remove(folder_.Path() / "other-link.cat");
    folder_.Write("target.cat", old_);
    fs::create_hard_link(target_, folder_.Path() / "other-link.cat");
  }
  std::vector<TTracedCall> CallsOfASave() {
    folder_.Write("target.cat", old_);
    TTracedRun dry(Command(), {});
    EXPECT_EQ(dry.Wait(), 0);
    return dry.Calls();
  }
  // The strace option that makes the converter's unnamed open fail as on a file system without
  // unnamed files.
  std::vector<std::string> RefuseUnnamedFiles() {
    std::vector<std::string> options = RefuseUnnamedOpen(CallsOfASave());
    EXPECT_FALSE(options.empty()) << "the save made no unnamed file";
    return options;
  }
  // The number of the save's write of the new content among the converter's writes.
  int WriteOfTheSave() {
    const std::vector<TTracedCall> calls = CallsOfASave();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].Name == "write" && calls[i].Text.find("; NEW-BODYtalk") != std::string::npos) {
        return Ordinal(calls, i);
      }
    }
    ADD_FAILURE() << "the save wrote nothing";
    return 1;
  }

  // The names in the folder but the donor's and the target's.
  std::vector<std::string> NamesBeside(const std::string& target) const {
    std::vector<std::string> names;
    for (const std::string& each : folder_.Names()) {
      if (each != "donor.cat" && each != target) {
        names.push_back(each);
      }
    }
    return names;
  }

  TTempFolder folder_;
  const std::string donor_ = folder_.Write("donor.cat", BreedBytes(3, "NEW-BODY", 4));
  const TBytes old_ = BreedBytes(5, "OLD-BODY", 2);
  const TBytes converted_ = BreedBytes(5, "NEW-BODY", 2);
  const std::string target_ = folder_.File("target.cat");
};

// The save of somebody else's file, so that the change of owner is among the calls.
TEST_F(ConvertFaultsTest, KilledAtAnySystemCallOfTheSaveLeavesTheOldOrTheConvertedFile) {
  const auto reset = [&] {
    folder_.Write("target.cat", old_);
    fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::others_read);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(target_.c_str(), nobody, nobody), 0);
    }
  };
  const TSaveUnderTest save{Command(),  {},   folder_.Path().string(), target_, old_,
                            converted_, reset};
  for (const bool withoutUnnamedFiles : {false, true}) {
    SCOPED_TRACE(withoutUnnamedFiles ? "without unnamed files" : "with unnamed files");
    if (!withoutUnnamedFiles && !UnnamedFilesIn(folder_.Path())) {
      std::cout << "the test folder's file system has no unnamed files (O_TMPFILE)\n";
      continue;
    }
    ExpectNothingLeftByAnyKill(save, withoutUnnamedFiles);
  }
}

// A file with a second link is written in place: killed at any call of that save, it is old,
// converted, or part-written with its whole new content beside it.
TEST_F(ConvertFaultsTest, KilledAtAnySystemCallOfAnInPlaceSaveLeavesTheContentWhole) {
  const auto reset = [&] { WriteLinkedTarget(); };
  const TSaveUnderTest save{Command(),  {},   folder_.Path().string(), target_, old_,
                            converted_, reset};
  ExpectAnyKillOfAnInPlaceSaveLeavesTheContentWhole(save);
}

// Where a write in place fails, or its flush after every byte is written, the message says
// which, and where the whole new content is, and it is there.
TEST_F(ConvertFaultsTest, FailedWriteInPlaceNamesTheSafetyCopy) {
  WriteLinkedTarget();
  TTracedRun dry(Command(), {});
  ASSERT_EQ(dry.Wait(), 0);
  const std::vector<TTracedCall> calls = dry.Calls();
  // The second write of the new content (the first one is the safety copy's), and the flush
  // after it.
  std::vector<std::size_t> writes;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Name == "write" && calls[i].Text.find("; NEW-BODYtalk") != std::string::npos) {
      writes.push_back(i);
    }
  }
  ASSERT_EQ(writes.size(), 2u);
  std::size_t flush = writes.back();
  while (flush < calls.size() && calls[flush].Name != "fsync") {
    ++flush;
  }
  ASSERT_LT(flush, calls.size()) << "the file was not flushed";

  // A write that fails before a byte reached the file leaves it unchanged, and its copy is not
  // needed; the file part-written with its copy kept is shown by the kill tests.
  const struct {
    std::string fault;
    std::string line;  // after "TARGET: ", up to the copy's path
    bool whole;        // the target holds the whole new content
    bool copyKept;
  } cases[] = {
      {"inject=write:error=EIO:when=" + std::to_string(Ordinal(calls, writes.back())),
       ": not converted: it could not be written and is unchanged", false, false},
      {"inject=fsync:error=EIO:when=" + std::to_string(Ordinal(calls, flush)),
       ": written, but it could not be flushed to the disk; its new content is also at ", true,
       true},
  };
  for (const auto& c : cases) {
    WriteLinkedTarget();
    TTracedRun failing(Command(), {"-e", c.fault});
    const int status = failing.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.fault;
    std::vector<std::string> copies;
    for (const std::string& name : folder_.Names()) {
      if (name.rfind(".target.cat.quillbrand-", 0) == 0) {
        copies.push_back(folder_.File(name));
      }
    }
    if (!c.copyKept) {
      EXPECT_TRUE(copies.empty()) << c.fault;
      EXPECT_EQ(failing.Out(), target_ + c.line + "\n") << c.fault;
      EXPECT_EQ(ReadBytes(target_), old_) << c.fault;
      continue;
    }
    ASSERT_EQ(copies.size(), 1u) << c.fault;
    EXPECT_EQ(ReadBytes(copies.front()), converted_) << c.fault;
    EXPECT_EQ(failing.Out(), target_ + c.line + copies.front() + "\n") << c.fault;
    if (c.whole) {
      EXPECT_EQ(ReadBytes(target_), converted_) << c.fault;
    }
    fs::remove(copies.front());
  }
}

// A flush of the folder that fails after the rename is no success.
TEST_F(ConvertFaultsTest, FailedFlushOfTheFolderIsReported) {
  const std::vector<TTracedCall> calls = CallsOfASave();
  int lastFlush = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Name == "fsync") {
      lastFlush = Ordinal(calls, i);
    }
  }
  ASSERT_GE(lastFlush, 2) << "the content and the folder were not both flushed";
  folder_.Write("target.cat", old_);
  TTracedRun failing(Command(), {"-e", "inject=fsync:error=EIO:when=" + std::to_string(lastFlush)});
  EXPECT_TRUE(WIFEXITED(failing.Wait()) && WEXITSTATUS(failing.Wait()) == 2);
  EXPECT_EQ(failing.Out(), target_ + ": saved, but it could not be flushed to the disk\n");
  EXPECT_EQ(ReadBytes(target_), converted_);
}

// A backup at its name whose folder could not be flushed is said as such, and the save goes on.
TEST_F(ConvertFaultsTest, BackupInPlaceButNotFlushedIsSaidAndTheSaveGoesOn) {
  const std::string backup = target_ + "~";
  // A simple backup, which replaces the older one below.
  const std::vector<std::string> command{converter, "--backup=simple", donor_, target_};
  folder_.Write("target.cat", old_);
  TTracedRun clean(command, {});
  ASSERT_EQ(clean.Wait(), 0);
  const std::vector<TTracedCall> calls = clean.Calls();
  std::size_t i = 0;
  while (i < calls.size() && !((calls[i].Name == "rename" || calls[i].Name == "linkat" ||
                                calls[i].Name == "renameat2") &&
                               calls[i].Text.find("\"" + backup + "\"") != std::string::npos)) {
    ++i;
  }
  while (i < calls.size() && calls[i].Name != "fsync") {
    ++i;
  }
  ASSERT_LT(i, calls.size()) << "the backup's folder was not flushed";

  folder_.Write("target.cat", old_);
  WriteBytes(backup, ToBytes("an older backup"));
  TTracedRun failing(command,
                     {"-e", "inject=fsync:error=EIO:when=" + std::to_string(Ordinal(calls, i))});
  EXPECT_TRUE(WIFEXITED(failing.Wait()) && WEXITSTATUS(failing.Wait()) == 2);
  EXPECT_EQ(failing.Out(), target_ + ": saved; its backup is at " + backup +
                               ", but it could not be flushed to the disk\n");
  EXPECT_EQ(ReadBytes(backup), old_);
  EXPECT_EQ(ReadBytes(target_), converted_);
}

// Another program puts a file of its own in the target's place after the load (a second
// converter's save, say): the save writes nothing, and says why; no backup is made, and an older
// one, simple or numbered, stays as it was with no new number beside it.
TEST_F(ConvertFaultsTest, FileReplacedBetweenLoadAndSaveIsLeftAlone) {
  const TBytes older = ToBytes("an older backup");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string olderBackup;
  } cases[] = {
      {"without a backup", {}, ""},
      {"simple backup", {"--backup=simple"}, "target.cat~"},
      {"numbered backup", {"--backup=numbered"}, "target.cat.~1~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command{converter};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {donor_, target_});
    folder_.Write("target.cat", old_);
    std::vector<std::string> expected{"donor.cat", "target.cat"};
    if (!c.olderBackup.empty()) {
      folder_.Write(c.olderBackup, older);
      expected.push_back(c.olderBackup);
      std::sort(expected.begin(), expected.end());
    }
    TTracedRun clean(command, {});
    ASSERT_EQ(clean.Wait(), 0);
    const std::vector<TTracedCall> calls = clean.Calls();
    // The save's look at the target is the second open of its name without access to its
    // content.
    int look = 0;
    int seen = 0;
    for (std::size_t i = 0; i < calls.size() && look == 0; ++i) {
      if (calls[i].Name == "openat" &&
          calls[i].Text.find("\"" + target_ + "\"") != std::string::npos &&
          calls[i].Text.find("O_PATH") != std::string::npos && ++seen == 2) {
        look = Ordinal(calls, i);
      }
    }
    ASSERT_NE(look, 0) << "the save did not look at the target";
    for (const std::string& name : folder_.Names()) {
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        fs::remove(folder_.Path() / name);
      }
    }
    folder_.Write("target.cat", old_);
    if (!c.olderBackup.empty()) {
      folder_.Write(c.olderBackup, older);
    }
    TTracedRun run(command,
                   {"-e", "inject=openat:delay_enter=1500ms:when=" + std::to_string(look)});
    ASSERT_TRUE(WaitForADelayedCall(run)) << "the save's look was not seen";
    const TBytes others = BreedBytes(5, "ITS-OWN!", 2);
    fs::rename(folder_.Write("other.tmp", others), target_);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(run.Out(), target_ +
                             ": not converted: another program changed it after it was loaded, "
                             "so nothing was written\n");
    EXPECT_EQ(ReadBytes(target_), others);
    EXPECT_EQ(folder_.Names(), expected);
    if (!c.olderBackup.empty()) {
      EXPECT_EQ(ReadBytes(folder_.File(c.olderBackup)), older);
    }
  }
}

// On exFAT, whose times keep whole seconds, another program's change of the same size within the
// second leaves size and times as they were (here set back, which makes that sure): the bytes
// tell it. The save, with or without a backup, and the dry run write nothing and say why; no
// backup is made, and an older one stays as it was.
TEST_F(ConvertFaultsTest, SameSizeRewriteThatTheTimesMissIsLeftAlone) {
  const TVolume volume(vkExfat);
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string donor = (volume.Path() / "donor.cat").string();
  const std::string target = (volume.Path() / "target.cat").string();
  WriteBytes(donor, BreedBytes(3, "NEW-BODY", 4));
  const TBytes theirs = BreedBytes(5, "ITS-OWN!", 2);
  ASSERT_EQ(theirs.size(), old_.size());
  const TBytes older = ToBytes("an older backup");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::string olderBackup;  // a backup there before the run, which stays as it was
  } cases[] = {
      {"save", {}, ""},
      {"dry run", {"-n"}, ""},
      {"simple backup", {"--backup=simple"}, target + "~"},
      {"numbered backup", {"--backup=numbered"}, target + ".~1~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const fs::directory_entry& entry : fs::directory_iterator(volume.Path())) {
      if (entry.path() != donor) {
        fs::remove(entry.path());
      }
    }
    WriteBytes(target, old_);
    if (!c.olderBackup.empty()) {
      WriteBytes(c.olderBackup, older);
    }
    std::vector<std::string> command{converter};
    command.insert(command.end(), c.options.begin(), c.options.end());
    command.insert(command.end(), {donor, target});
    // The comparison's first read of the target (the load reads with read) is held back while
    // the other program writes.
    int compared = 0;
    {
      TTracedRun clean(command, {"-y"});
      clean.Wait();
      const std::vector<TTracedCall> calls = clean.Calls();
      for (std::size_t i = 0; i < calls.size() && compared == 0; ++i) {
        if (calls[i].Name == "pread64" && calls[i].Text.find(target + ">") != std::string::npos) {
          compared = Ordinal(calls, i);
        }
      }
      WriteBytes(target, old_);
      if (!c.olderBackup.empty()) {
        WriteBytes(c.olderBackup, older);
      }
      for (const fs::directory_entry& entry : fs::directory_iterator(volume.Path())) {
        if (entry.path() != donor && entry.path() != target &&
            entry.path().string() != c.olderBackup) {
          fs::remove(entry.path());
        }
      }
    }
    ASSERT_NE(compared, 0) << "the save read nothing back";
    TTracedRun run(command,
                   {"-e", "inject=pread64:delay_enter=1500ms:when=" + std::to_string(compared)});
    ASSERT_TRUE(WaitForADelayedCall(run)) << "the save read nothing back";
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    {
      std::fstream rewrite(target, std::ios::in | std::ios::out | std::ios::binary);
      rewrite.write(reinterpret_cast<const char*>(theirs.data()),
                    static_cast<std::streamsize>(theirs.size()));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, target.c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    ASSERT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    ASSERT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_EQ(run.Out(), target +
                             ": not converted: another program changed it after it was loaded, "
                             "so nothing was written\n");
    EXPECT_EQ(ReadBytes(target), theirs);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(volume.Path())) {
      names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{donor, target};
    if (!c.olderBackup.empty()) {
      expected.push_back(c.olderBackup);
      EXPECT_EQ(ReadBytes(c.olderBackup), older);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
  }
}

// What survives a power cut is decided by the order of the flushes, which no kill can show: the
// recorded calls, each descriptor with the file it stands for (strace -y), must show it.
TEST_F(ConvertFaultsTest, FlushesComeBeforeWhatTheyGuard) {
  const std::string folder = folder_.Path().string();
  const auto at = [](const std::vector<TTracedCall>& calls, const std::string& name,
                     const std::string& file, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i) {
      if (calls[i].Name == name && calls[i].Text.find(file) != std::string::npos) {
        return i;
      }
    }
    ADD_FAILURE() << "no " << name << " of " << file;
    return calls.size();
  };

  SCOPED_TRACE(
      "in place: the copy and its folder before the first write of the file, the file "
      "before the copy is removed");
  WriteLinkedTarget();
  TTracedRun inPlace(Command(), {"-y"});
  ASSERT_EQ(inPlace.Wait(), 0);
  ASSERT_EQ(inPlace.Out(), target_ + ": saved in place\n");
  std::vector<TTracedCall> calls = inPlace.Calls();
  const std::size_t copyMade = at(calls, "openat", "/.target.cat.quillbrand-");
  ASSERT_LT(copyMade, calls.size());
  const std::string& made = calls[copyMade].Text;
  const std::size_t quote = made.find('"');
  const std::string copy =
      "<" + made.substr(quote + 1, made.find('"', quote + 1) - quote - 1) + ">";
  const std::string file = "<" + target_ + ">";
  const std::string itsFolder = "<" + folder + ">";
  const std::size_t copyWritten = at(calls, "write", copy);
  const std::size_t copyFlushed = at(calls, "fsync", copy);
  const std::size_t folderFlushed = at(calls, "fsync", itsFolder, copyFlushed);
  const std::size_t fileWritten = at(calls, "write", file);
  const std::size_t fileFlushed = at(calls, "fsync", file, fileWritten);
  const std::size_t copyRemoved = at(calls, "unlink", copy.substr(1, copy.size() - 2));
  EXPECT_LT(copyWritten, copyFlushed);
  EXPECT_LT(copyFlushed, fileWritten);
  EXPECT_LT(folderFlushed, fileWritten);
  EXPECT_LT(fileFlushed, copyRemoved);
  EXPECT_LT(copyRemoved, at(calls, "fsync", itsFolder, copyRemoved));
  EXPECT_EQ(ReadBytes(target_), converted_);

  SCOPED_TRACE("replaced: the new file before the rename, the folder after it");
  fs::remove(folder_.Path() / "other-link.cat");
  folder_.Write("target.cat", old_);
  TTracedRun replaced(Command(), {"-y"});
  ASSERT_EQ(replaced.Wait(), 0);
  ASSERT_EQ(replaced.Out(), target_ + ": saved\n");
  calls = replaced.Calls();
  const std::size_t written = at(calls, "write", "NEW-BODYtalk");
  const std::string& writing = calls[std::min(written, calls.size() - 1)].Text;
  const std::string newFile =
      writing.substr(writing.find('<'), writing.find('>') - writing.find('<') + 1);
  const std::size_t flushed = at(calls, "fsync", newFile);
  const std::size_t renamed = at(calls, "rename", "\"" + target_ + "\"");
  EXPECT_LT(written, flushed);
  EXPECT_LT(flushed, renamed);
  EXPECT_LT(renamed, at(calls, "fsync", itsFolder, renamed));
  EXPECT_EQ(ReadBytes(target_), converted_);
}

// A link or rename of the new file that the system refuses (a folder that passes another quota
// project on gives EXDEV, the protection of hard links EPERM) leaves the target for the in-place
// way, and nothing of the new file behind.
TEST_F(ConvertFaultsTest, RefusedLinkOrRenameOfTheNewFileSendsTheSaveInPlace) {
  for (const char* refusal :
       {"inject=linkat:error=EXDEV:when=1", "inject=linkat:error=EPERM:when=1",
        "inject=rename:error=EXDEV:when=1"}) {
    SCOPED_TRACE(refusal);
    folder_.Write("target.cat", old_);
    TTracedRun run(Command(), {"-e", refusal});
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(run.Out(), target_ + ": saved in place\n");
    EXPECT_EQ(ReadBytes(target_), converted_);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
  }
}

// A save in place whose safety copy cannot be removed afterwards says where the copy is, named as
// the target is: beside a bare name, the copy's bare name.
TEST_F(ConvertFaultsTest, SafetyCopyLeftAfterASaveInPlaceIsSaid) {
  const std::vector<std::string> fromFolder{"/usr/bin/env", "-C",   folder_.Path().string(),
                                            converter,      donor_, "target.cat"};
  for (const bool bare : {false, true}) {
    SCOPED_TRACE(bare ? "a bare name" : "a full path");
    const std::vector<std::string> command = bare ? fromFolder : Command();
    WriteLinkedTarget();
    TTracedRun dry(command, {});
    ASSERT_EQ(dry.Wait(), 0);
    const std::vector<TTracedCall> calls = dry.Calls();
    int removal = 0;
    for (std::size_t i = 0; i < calls.size() && removal == 0; ++i) {
      if (calls[i].Name == "unlink" &&
          calls[i].Text.find(".target.cat.quillbrand-") != std::string::npos) {
        removal = Ordinal(calls, i);
      }
    }
    ASSERT_NE(removal, 0) << "the save removed no safety copy";

    WriteLinkedTarget();
    TTracedRun failing(command,
                       {"-e", "inject=unlink:error=EACCES:when=" + std::to_string(removal)});
    const int status = failing.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    const std::vector<std::string> left = NamesBeside("target.cat");
    ASSERT_EQ(left.size(), 2u);  // the copy, and the other link
    const std::string copy = folder_.File(left.front());
    EXPECT_EQ(left.back(), "other-link.cat");
    EXPECT_EQ(ReadBytes(copy), converted_);
    EXPECT_EQ(ReadBytes(target_), converted_);
    EXPECT_EQ(failing.Out(), (bare ? "target.cat" : target_) +
                                 ": saved in place, but its safety copy is left at " +
                                 (bare ? left.front() : copy) + "\n");
    fs::remove(copy);
  }
}

// A file system with short names (eCryptfs keeps about 143 bytes) refuses the hidden name of a
// long one: the save tries a shorter name.
TEST_F(ConvertFaultsTest, HiddenNameTooLongForTheFileSystemIsShortened) {
  const std::string name = std::string(230, 'n') + ".cat";
  const std::string target = folder_.Write(name, old_);
  // The link refused as too long once, and the save killed at its rename to show the name.
  TTracedRun run({converter, donor_, target}, {"-e", "inject=linkat:error=ENAMETOOLONG:when=1",
                                               "-e", "inject=rename:signal=KILL:when=1"});
  const int status = run.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> left = NamesBeside(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.front().rfind("." + std::string(100, 'n') + ".quillbrand-", 0), 0u)
      << left.front();
  EXPECT_EQ(left.front().size(), 1 + 100 + 20u);
  EXPECT_EQ(ReadBytes(target), old_);
}

// A request to stop that comes while the save runs ends the converter once the save is done,
// even when its output is a pipe that nobody reads any more.
TEST_F(ConvertFaultsTest, StopRequestTakesEffectThoughTheOutputIsAFullPipe) {
  const std::string fifo = folder_.File("output");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const std::string line(4096, 'x');
  while (write(reader, line.data(), line.size()) > 0) {
  }
  const std::vector<TTracedCall> calls = CallsOfASave();
  int flush = 0;
  for (std::size_t i = 0; i < calls.size() && flush == 0; ++i) {
    flush = calls[i].Name == "fsync" ? Ordinal(calls, i) : 0;
  }
  ASSERT_NE(flush, 0);
  folder_.Write("target.cat", old_);
  TTracedRun run({"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUTPUT\"", converter, donor_, target_},
                 {"-e", "inject=fsync:delay_enter=1s:when=" + std::to_string(flush)},
                 {"OUTPUT=" + fifo});
  const bool sent =
      !WaitForNewFileOpenIn(run, folder_.Path(), {"donor.cat", "target.cat", "output"}).empty() &&
      kill(run.TracedPid(), SIGTERM) == 0;
  ASSERT_TRUE(sent) << "the save was not seen";
  // Ended within a while, or else stuck on its output: the pipe is then drained to let it go.
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ended = run.TracedPid() == 0;
  }
  char drain[65536];
  while (!ended && read(reader, drain, sizeof drain) > 0) {
  }
  EXPECT_TRUE(ended) << "the converter waited for room in its output";
  const int status = run.Wait();
  close(reader);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(ReadBytes(target_), converted_);
}

// A dry run reads every file without changing its access time.
TEST_F(ConvertFaultsTest, DryRunLeavesTheAccessTimes) {
  folder_.Write("target.cat", old_);
  // An access time before the change time is updated by any read, even under relatime.
  const timespec times[2] = {{1'000'000'000, 0}, {0, UTIME_OMIT}};
  for (const std::string& path : {donor_, target_}) {
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  const TProcessResult result = RunProcess({converter, "--dry-run", donor_, target_});
  EXPECT_EQ(result.Out, target_ + ": would be saved\n");
  for (const std::string& path : {donor_, target_}) {
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1'000'000'000) << path;
  }
}

// Memory that runs out during the save ends it with a report, and the target stays as it was.
TEST_F(ConvertFaultsTest, MemoryRunningOutDuringTheSaveIsReported) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's allocator cannot be starved of memory this way";
#endif
  // Every allocation of a page or more is mapped, so a limit on the process's data that it has
  // reached already makes the save's first one fail, while small ones still find room.
  const std::vector<std::string> environment{
      "GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096:glibc.malloc.top_pad=0"};
  folder_.Write("target.cat", old_);
  int look = 0;
  for (const std::vector<TTracedCall> calls = CallsOfASave(); const TTracedCall& call : calls) {
    if (call.Name == "openat" && call.Text.find(target_) != std::string::npos) {
      look = Ordinal(calls, static_cast<std::size_t>(&call - calls.data()));
    }
  }
  ASSERT_NE(look, 0);
  folder_.Write("target.cat", old_);
  // The save's first look at the target waits, and the limit comes meanwhile.
  TTracedRun starved(Command(), {"-e", "inject=openat:delay_enter=2s:when=" + std::to_string(look)},
                     environment);
  ASSERT_TRUE(WaitForADelayedCall(starved)) << "the save's look at the target was not seen";
  const pid_t pid = starved.TracedPid();
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  rlim_t data = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmData:", 0) == 0) {
      data = std::stoull(line.substr(7)) * 1024;
    }
  }
  const rlimit limit{data, data};
  ASSERT_EQ(prlimit(pid, RLIMIT_DATA, &limit, nullptr), 0);
  const int ended = starved.Wait();
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 2) << ended;
  EXPECT_EQ(starved.Out(), target_ + ": not converted: it could not be written and is unchanged\n");
  EXPECT_EQ(ReadBytes(target_), old_);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
}

// Killed at random moments of a save of the largest file there can be, the target is never
// half-written; only the file itself is checked, since a kill between the link and the rename
// cannot be told apart from the others.
TEST_F(ConvertFaultsTest, RandomKillsDuringALargeSave) {
  // 2,000,000 bytes each.
  const std::string body(StoreCapacity - 35, 'o');
  const TBytes old = BreedBytes(10, body, 10);
  const TBytes converted = BreedBytes(10, std::string(body.size(), 'N'), 10);
  const std::string donor =
      folder_.Write("donor.cat", BreedBytes(0, std::string(body.size(), 'N'), 20));
  folder_.Write("target.cat", old);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProcess({converter, donor, target_}).ExitCode, 0);
  const auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(ReadBytes(target_), converted);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
  for (int i = 0; i < 40; ++i) {
    folder_.Write("target.cat", old);
    const pid_t child = fork();
    if (child == 0) {
      if (freopen("/dev/null", "w", stdout) != nullptr) {
        execl(converter.c_str(), converter.c_str(), donor.c_str(), target_.c_str(), nullptr);
      }
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    const TBytes now = ReadBytes(target_);
    EXPECT_TRUE(now == old || now == converted) << "kill " << i;
    for (const std::string& name : folder_.Names()) {
      if (name != "donor.cat" && name != "target.cat") {
        fs::remove(folder_.Path() / name);
      }
    }
  }
}

// A request to stop that comes during the save is held back until the save is done and said.
TEST_F(ConvertFaultsTest, StopRequestDuringTheSaveEndsTheConverterAfterTheSaveIsSaid) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    folder_.Write("target.cat", old_);
    TTracedRun run(Command(), {"-e", "inject=fsync:signal=" + std::to_string(signal) + ":when=1"});
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(run.Out(), target_ + ": saved\n");
    EXPECT_EQ(ReadBytes(target_), converted_);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
  }
}

// A request to stop that comes at any call from the save's first flush to the converter's end,
// the end of the deferral among them, ends the converter only once the line is said.
TEST_F(ConvertFaultsTest, StopRequestAtAnyCallAfterTheSaveEndsTheConverterAfterItsLine) {
  const std::vector<std::string> withSignalCalls{"-e",
                                                 "trace=%file,%desc,rt_sigaction,rt_sigprocmask"};
  folder_.Write("target.cat", old_);
  TTracedRun clean(Command(), withSignalCalls);
  ASSERT_EQ(clean.Wait(), 0);
  const std::vector<TTracedCall> calls = clean.Calls();
  std::size_t first = 0;
  while (first < calls.size() && calls[first].Name != "fsync") {
    ++first;
  }
  ASSERT_LT(first, calls.size()) << "the save flushed nothing";
  for (std::size_t i = first; i < calls.size(); ++i) {
    if (calls[i].Name == "+++" || calls[i].Name == "exit_group") {
      continue;
    }
    const std::string at = calls[i].Name + ":when=" + std::to_string(Ordinal(calls, i));
    SCOPED_TRACE(at);
    folder_.Write("target.cat", old_);
    std::vector<std::string> options = withSignalCalls;
    options.insert(options.end(), {"-e", "inject=" + calls[i].Name + ":signal=INT:when=" +
                                             std::to_string(Ordinal(calls, i))});
    TTracedRun run(Command(), options);
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(run.Out(), target_ + ": saved\n");
    EXPECT_EQ(ReadBytes(target_), converted_);
  }
}

// The backup is whole, flushed and in its place before the target changes: killed at any call from
// the backup's start on, the converter leaves the target old, or converted beside a whole backup,
// and at most a hidden name of its own beside them.
TEST_F(ConvertFaultsTest, KilledAtAnyCallOfABackupAndSaveLeavesTheOldContentSomewhere) {
  const std::string backup = target_ + "~";
  const std::vector<std::string> command{converter, "-b", donor_, target_};
  // The backup made unnamed, and where its unnamed file is refused, under a hidden name.
  for (const bool withoutUnnamedFile : {false, true}) {
    SCOPED_TRACE(withoutUnnamedFile ? "the backup without an unnamed file" : "as it comes");
    fs::remove(backup);
    folder_.Write("target.cat", old_);
    std::vector<std::string> options;
    if (withoutUnnamedFile) {
      TTracedRun first(command, {});
      ASSERT_EQ(first.Wait(), 0);
      options = RefuseUnnamedOpen(first.Calls());
      fs::remove(backup);
      folder_.Write("target.cat", old_);
      if (options.empty()) {
        continue;
      }
    }
    TTracedRun clean(command, options);
    ASSERT_EQ(clean.Wait(), 0);
    const std::vector<TTracedCall> calls = clean.Calls();
    const auto firstAt = [&](const std::function<bool(const TTracedCall&)>& is) {
      std::size_t i = 0;
      while (i < calls.size() && !is(calls[i])) {
        ++i;
      }
      return i;
    };
    const std::size_t start = firstAt([](const TTracedCall& call) {
      return call.Text.find("O_TMPFILE") != std::string::npos ||
             call.Text.find(".quillbrand-") != std::string::npos;
    });
    const std::size_t placed = firstAt([&](const TTracedCall& call) {
      return (call.Name == "rename" || call.Name == "linkat" || call.Name == "renameat2") &&
             call.Text.find("\"" + backup + "\"") != std::string::npos;
    });
    // The target changes when its new file takes its name; the new file is written before.
    const std::size_t changed = firstAt([&](const TTracedCall& call) {
      return (call.Name == "rename" || call.Name == "linkat" || call.Name == "renameat2") &&
             call.Text.find("\"" + target_ + "\"") != std::string::npos;
    });
    ASSERT_LT(start, placed);
    ASSERT_LT(changed, calls.size());
    ASSERT_LT(placed, changed) << "the target changed before the backup was in place";
    std::size_t flushed = start;
    while (flushed < placed && calls[flushed].Name != "fsync") {
      ++flushed;
    }
    EXPECT_LT(flushed, placed) << "the backup was not flushed before it was put in place";

    for (std::size_t i = start; i < calls.size(); ++i) {
      if (calls[i].Name == "+++" || calls[i].Name == "exit_group") {
        continue;
      }
      const std::string at = calls[i].Name + ":when=" + std::to_string(Ordinal(calls, i));
      SCOPED_TRACE(at);
      fs::remove(backup);
      folder_.Write("target.cat", old_);
      std::vector<std::string> killed = options;
      killed.insert(killed.end(), {"-e", "inject=" + at + ":signal=KILL"});
      TTracedRun run(command, killed);
      run.Wait();
      const TBytes now = ReadBytes(target_);
      EXPECT_TRUE(now == old_ || now == converted_);
      if (now == converted_ || fs::exists(backup)) {
        EXPECT_EQ(ReadBytes(backup), old_);
      }
      for (const std::string& name : NamesBeside("target.cat")) {
        if (name != "target.cat~") {
          EXPECT_EQ(name.rfind(".target.cat", 0), 0u) << name;
          EXPECT_NE(name.find(".quillbrand-"), std::string::npos) << name;
          fs::remove(folder_.Path() / name);
        }
      }
    }
  }
}

// Seen through the saving process's descriptors while it writes the new content.
TEST_F(ConvertFaultsTest, NewContentIsReadableByItsOwnerAloneWhileItIsWritten) {
  for (const bool withoutUnnamedFiles : {false, true}) {
    SCOPED_TRACE(withoutUnnamedFiles ? "without unnamed files" : "with unnamed files");
    if (!withoutUnnamedFiles && !UnnamedFilesIn(folder_.Path())) {
      std::cout << "the test folder's file system has no unnamed files (O_TMPFILE)\n";
      continue;
    }
    std::vector<std::string> options =
        withoutUnnamedFiles ? RefuseUnnamedFiles() : std::vector<std::string>{};
    options.insert(options.end(), {"-e", "inject=write:delay_enter=1500ms:when=" +
                                             std::to_string(WriteOfTheSave())});
    fs::remove(target_);
    folder_.Write("target.cat", old_);
    fs::permissions(target_, fs::perms::owner_read | fs::perms::owner_write);
    const mode_t mask = umask(022);
    TTracedRun run(Command(), options);
    umask(mask);

    const std::string descriptor =
        WaitForNewFileOpenIn(run, folder_.Path(), {"donor.cat", "target.cat"});
    ASSERT_FALSE(descriptor.empty()) << "no new file was seen";
    struct stat seen {};
    ASSERT_EQ(stat(descriptor.c_str(), &seen), 0);
    const std::vector<std::string> namesMeanwhile = folder_.Names();
    EXPECT_EQ(seen.st_mode & 07777, 0600u);
    EXPECT_EQ(seen.st_uid, geteuid());
    EXPECT_EQ(namesMeanwhile.size(), withoutUnnamedFiles ? 3u : 2u);
    EXPECT_EQ(run.Wait(), 0);
    EXPECT_EQ(ReadBytes(target_), converted_);
    EXPECT_EQ(fs::status(target_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

// Where no unnamed file can be made, the dry run tries one under the hidden name, which it
// removes at once, and foresees the way that the save then takes.
TEST_F(ConvertFaultsTest, WithoutUnnamedFilesTheDryRunForeseesTheWayOfTheSave) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "saves by other users need root to start them";
  }
  fs::permissions(folder_.Path(), fs::perms::all);
  fs::permissions(donor_, fs::perms::all);
  struct TCase {
    std::string Name;
    std::vector<std::string> Saver;  // the command prefix that the converter runs under
    bool InPlace;
  };
  const auto as = [](uid_t uid, gid_t gid) {
    return std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                    "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  };
  const std::vector<TCase> cases{
      {"the owner's own file", as(1001, 1001), false},
      {"a group member's save of another user's file", as(1002, 1001), true},
      {"an administrator's save of another user's file", {}, false},
  };
  const auto reset = [&] {
    folder_.Write("target.cat", old_);
    ASSERT_EQ(chown(target_.c_str(), 1001, 1001), 0);
    ASSERT_EQ(chmod(target_.c_str(), 0664), 0);
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string way = c.InPlace ? " in place" : "";
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> command = c.Saver;
      command.push_back(converter);
      if (dryRun) {
        command.push_back("--dry-run");
      }
      command.insert(command.end(), {donor_, target_});
      reset();
      TTracedRun first(command, {});
      ASSERT_EQ(first.Wait(), 0);
      const std::vector<std::string> refuse = RefuseUnnamedOpen(first.Calls());
      ASSERT_FALSE(refuse.empty()) << "no unnamed file was made";
      reset();
      TTracedRun refused(command, refuse);
      EXPECT_EQ(refused.Wait(), 0);
      EXPECT_EQ(refused.Out(), target_ + (dryRun ? ": would be saved" : ": saved") + way + "\n");
      EXPECT_EQ(NamesBeside("target.cat"), std::vector<std::string>{});
      EXPECT_EQ(ReadBytes(target_), dryRun ? old_ : converted_);
      struct stat saved {};
      ASSERT_EQ(stat(target_.c_str(), &saved), 0);
      EXPECT_EQ(saved.st_uid, 1001u);
      EXPECT_EQ(saved.st_gid, 1001u);
    }
  }
}

// The hidden name of a file whose name is too long to take a suffix is cut at a character.
TEST_F(ConvertFaultsTest, LongNameIsCutAtACharacterForTheTemporaryName) {
  // Byte 200 of the name is the second byte of a "ü".
  const std::string name = std::string(199, 'n') + "\xc3\xbc\xc3\xbc\xc3\xbc.cat";
  const std::string target = folder_.Write(name, old_);
  // Killed at the rename, the save leaves its temporary name behind for the test to read.
  TTracedRun run({converter, donor_, target}, {"-e", "inject=rename:signal=KILL:when=1"});
  const int status = run.Wait();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::vector<std::string> left = NamesBeside(name);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(ValidUtf8(left.front())) << left.front();
  EXPECT_EQ(left.front().rfind("." + std::string(199, 'n') + ".quillbrand-", 0), 0u)
      << left.front();
  EXPECT_EQ(ReadBytes(target), old_);
}

// Saves by other users, run as those users with setpriv.
class ConvertUsersTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "saves by other users need root to start them";
    }
    fs::permissions(folder_.Path(), fs::perms::all);
    fs::permissions(donor_, fs::perms::all);
  }
  static TProcessResult ConvertAs(uid_t uid, gid_t gid, gid_t group,
                                  const std::vector<std::string>& paths) {
    std::vector<std::string> command{"/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid),
                                     "--groups=" + std::to_string(group),
                                     "--",
                                     converter};
    command.insert(command.end(), paths.begin(), paths.end());
    return RunProcess(command);
  }

  TTempFolder folder_;
  const std::string donor_ = folder_.Write("donor.cat", BreedBytes(3, "NEW-BODY", 4));
  const std::string target_ = folder_.Write("target.cat", BreedBytes(5, "OLD-BODY", 2));
};

TEST_F(ConvertUsersTest, GroupMemberKeepsTheGroupSoTheOwnerCanStillOpenTheFile) {
  ASSERT_EQ(chown(target_.c_str(), 1001, 2000), 0);
  ASSERT_EQ(chmod(target_.c_str(), 0660), 0);

  const TProcessResult member = ConvertAs(1002, 1002, 2000, {donor_, target_});
  EXPECT_EQ(member.ExitCode, 0) << member.Err;
  EXPECT_EQ(ReadBytes(target_), BreedBytes(5, "NEW-BODY", 2));
  struct stat saved {};
  ASSERT_EQ(stat(target_.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_gid, 2000u);
  EXPECT_EQ(saved.st_mode & 07777, 0660u);

  const TProcessResult owner = ConvertAs(1001, 1001, 2000, {donor_, target_});
  EXPECT_EQ(owner.ExitCode, 0) << owner.Err;
}

// A backup that cannot be given the target's group gives its own group none of that group's
// access.
TEST_F(ConvertUsersTest, BackupWithoutTheTargetsGroupGivesItsGroupNoAccess) {
  ASSERT_EQ(chown(target_.c_str(), 1001, 1002), 0);
  ASSERT_EQ(chmod(target_.c_str(), 0640), 0);
  const TProcessResult owner = ConvertAs(1001, 1001, 1001, {"-b", donor_, target_});
  EXPECT_EQ(owner.ExitCode, 0) << owner.Err;
  struct stat backup {};
  ASSERT_EQ(stat((target_ + "~").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_gid, 1001u);
  EXPECT_EQ(backup.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(target_ + "~"), BreedBytes(5, "OLD-BODY", 2));
}

TEST_F(ConvertUsersTest, AdministratorKeepsTheOwnerAndTheSetIdBits) {
  ASSERT_EQ(chown(target_.c_str(), 1001, 1001), 0);
  ASSERT_EQ(chmod(target_.c_str(), 06775), 0);
  const TProcessResult result = RunProcess({converter, donor_, target_});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  struct stat saved {};
  ASSERT_EQ(stat(target_.c_str(), &saved), 0);
  EXPECT_EQ(saved.st_uid, 1001u);
  EXPECT_EQ(saved.st_gid, 1001u);
  EXPECT_EQ(saved.st_mode & 07777, 06775u);
  EXPECT_EQ(ReadBytes(target_), BreedBytes(5, "NEW-BODY", 2));
}

}  // namespace
