#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "RunProcess.h"
#include "TempFolder.h"

// What only a POSIX system shows of the converter: permissions, links, special files, signals.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;
constexpr uid_t nobody = 65534;

// A dry run and a real run of one target that the save refuses before it writes say the same.
void ExpectBothRefused(const TProcessResult& dry, const TProcessResult& real,
                       const std::string& target) {
  EXPECT_EQ(dry.ExitCode, 2) << dry.Out;
  EXPECT_EQ(dry.Out, target + ": not converted: it could not be written and is unchanged\n");
  EXPECT_EQ(real.ExitCode, dry.ExitCode);
  EXPECT_EQ(real.Out, dry.Out);
  EXPECT_EQ(real.Err, dry.Err);
}

// Sets or clears the append-only flag of folder (chattr +a); false where that cannot be done.
bool SetAppendOnly(const fs::path& folder, bool on) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int flags = 0;
  bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) {
    close(fd);
  }
  return done;
}

class ConvertPosixTest : public testing::Test {
 protected:
  TTempFolder folder_;
  const TBytes donorBytes_ = BreedBytes(2, "NEW-BODY", 2);
  const std::string donor_ = folder_.Write("donor.cat", donorBytes_);
  const fs::path locked_ = folder_.Path() / "locked";

  // A target with old content that anybody may write, in the folder locked_, which takes no new
  // file from anybody but its owner.
  std::string TargetInALockedFolder(const TBytes& old) {
    fs::permissions(folder_.Path(), fs::perms::all);
    fs::permissions(donor_, fs::perms::all);
    fs::create_directory(locked_);
    const std::string target = folder_.Write("locked/target.cat", old);
    fs::permissions(target, fs::perms::all);
    fs::permissions(locked_, fs::perms::owner_read | fs::perms::owner_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    return target;
  }
};

TEST_F(ConvertPosixTest, ReadOnlyTargetOfAnOrdinaryUserIsLeftAlone) {
  fs::permissions(folder_.Path(), fs::perms::all);
  fs::permissions(donor_, fs::perms::all);
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.Write("target.cat", old);
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  const TProcessResult result = RunProcess({converter, donor_, target}, true);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_NE(result.Err.find(target + ": Dateizugriff verweigert."), std::string::npos)
      << result.Err;
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
}

// A writable file in a folder that takes no new file is written in place, its safety copy kept
// in the user's state folder meanwhile; where that cannot be made either, the save is refused,
// and a dry run says the same in both cases.
TEST_F(ConvertPosixTest, FolderThatTakesNoNewFileIsWrittenInPlace) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = TargetInALockedFolder(old);
  const fs::path& locked = locked_;
  const fs::path home = folder_.Path() / "home";
  fs::create_directory(home);
  // The ordinary user's own home: a state folder is made only in a folder of the user's.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  }

  const std::string noHome = "HOME=" + (locked / "no-home").string();
  const TProcessResult dryRefused =
      RunProcess({"/usr/bin/env", noHome, converter, "--dry-run", donor_, target}, true);
  const TProcessResult realRefused =
      RunProcess({"/usr/bin/env", noHome, converter, donor_, target}, true);
  ExpectBothRefused(dryRefused, realRefused, target);
  EXPECT_EQ(ReadBytes(target), old);

  const std::string withHome = "HOME=" + home.string();
  const TProcessResult dry =
      RunProcess({"/usr/bin/env", withHome, converter, "--dry-run", donor_, target}, true);
  const TProcessResult real =
      RunProcess({"/usr/bin/env", withHome, converter, donor_, target}, true);
  fs::permissions(locked, fs::perms::all);
  EXPECT_EQ(dry.Out, target + ": would be saved in place\n");
  EXPECT_EQ(real.Out, target + ": saved in place\n") << real.Err;
  EXPECT_EQ(real.ExitCode, 0);
  EXPECT_EQ(ReadBytes(target), BreedBytes(2, "NEW-BODY", 2));
  // The copy's folder stays, empty, where the user keeps such things.
  EXPECT_TRUE(fs::is_empty(home / ".local/state/quillbrand"));
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 1);
}

// A state folder whose way passes a link that leads nowhere (to a drive that is not mounted)
// takes no safety copy: the dry run foresees the refusal of the save, and nothing is made where
// the link points.
TEST_F(ConvertPosixTest, StateFolderBehindALinkThatLeadsNowhereTakesNoCopy) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = TargetInALockedFolder(old);
  const fs::path& locked = locked_;
  const fs::path home = folder_.Path() / "home";
  const fs::path drive = folder_.Path() / "unmounted-drive";
  fs::create_directories(home / ".local");
  fs::create_symlink(drive / "state", home / ".local/state");
  // The ordinary user's own: a state folder is taken only in a place of the user's.
  if (geteuid() == 0) {
    for (const fs::path& path : {home, home / ".local", home / ".local/state"}) {
      ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
    }
  }

  const std::string withHome = "HOME=" + home.string();
  const TProcessResult dry = RunProcess(
      {"/usr/bin/env", "-u", "XDG_STATE_HOME", withHome, converter, "--dry-run", donor_, target},
      true);
  const TProcessResult real = RunProcess(
      {"/usr/bin/env", "-u", "XDG_STATE_HOME", withHome, converter, donor_, target}, true);
  fs::permissions(locked, fs::perms::all);
  ExpectBothRefused(dry, real, target);
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_FALSE(fs::exists(drive));
  EXPECT_EQ(std::distance(fs::directory_iterator(locked), {}), 1);
}

// In a shared folder with the sticky bit, as /tmp, a file that anybody may write is replaced
// only by its owner or the folder's; another user's save writes it in place, and says so in a
// dry run too.
TEST_F(ConvertPosixTest, AnotherUsersFileInASharedFolderIsWrittenInPlace) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs a second user, which only an administrator can act as";
  }
  fs::permissions(folder_.Path(), fs::perms::all);
  fs::permissions(donor_, fs::perms::all);
  fs::create_directory(folder_.Path() / "shared");
  fs::permissions(folder_.Path() / "shared", fs::perms::all | fs::perms::sticky_bit);
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.Write("shared/target.cat", old);
  fs::permissions(target, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                             fs::perms::others_exec));
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  const TProcessResult dry = RunProcess({converter, "--dry-run", donor_, target}, true);
  const TProcessResult real = RunProcess({converter, donor_, target}, true);
  EXPECT_EQ(dry.Out, target + ": would be saved in place\n");
  EXPECT_EQ(real.Out, target + ": saved in place\n") << real.Err;
  EXPECT_EQ(ReadBytes(target), BreedBytes(2, "NEW-BODY", 2));
  struct stat after {};
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.Path() / "shared"), {}), 1);
}

// A folder that only grows (append-only) takes new files but lets none be removed: the file is
// written in place, and its safety copy goes to the user's state folder, not into that folder,
// where it could never be removed again.
TEST_F(ConvertPosixTest, FolderThatOnlyGrowsIsWrittenInPlaceWithTheCopyElsewhere) {
  const fs::path growing = folder_.Path() / "growing";
  fs::create_directory(growing);
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.Write("growing/target.cat", old);
  const auto setFlags = [&](bool appendOnly) {
    const int fd = open(growing.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = appendOnly ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return done;
  };
  if (!setFlags(true)) {
    GTEST_SKIP() << "the test folder cannot be made append-only here";
  }
  const std::string home = "HOME=" + (folder_.Path() / "home").string();
  const TProcessResult dry =
      RunProcess({"/usr/bin/env", home, converter, "--dry-run", donor_, target});
  const TProcessResult real = RunProcess({"/usr/bin/env", home, converter, donor_, target});
  ASSERT_TRUE(setFlags(false));
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(growing)) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<fs::path>{"target.cat"});
  EXPECT_EQ(dry.Out, target + ": would be saved in place\n");
  EXPECT_EQ(real.Out, target + ": saved in place\n") << real.Err;
  EXPECT_EQ(ReadBytes(target), BreedBytes(2, "NEW-BODY", 2));
}

// A file where the state folder would be takes no safety copy: where no other place takes it, the
// dry run and the save refuse with the same words, whatever the file's mode.
TEST_F(ConvertPosixTest, StateFolderThatIsAFileTakesNoCopy) {
  const fs::path growing = folder_.Path() / "growing";
  fs::create_directory(growing);
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.Write("growing/target.cat", old);
  if (!SetAppendOnly(growing, true)) {
    GTEST_SKIP() << "the test folder cannot be made append-only here";
  }
  fs::create_directory(folder_.Path() / "state");
  const std::string inState = folder_.Write("state/quillbrand", ToBytes("x"));
  const std::string state = "XDG_STATE_HOME=" + (folder_.Path() / "state").string();
  for (const mode_t mode : {0644U, 0755U}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(chmod(inState.c_str(), mode), 0);
    const TProcessResult dry =
        RunProcess({"/usr/bin/env", state, converter, "--dry-run", donor_, target});
    const TProcessResult real = RunProcess({"/usr/bin/env", state, converter, donor_, target});
    ExpectBothRefused(dry, real, target);
    EXPECT_EQ(real.Err, "quillbrand-convert: " + target + ": Dateizugriff verweigert.\n");
  }
  ASSERT_TRUE(SetAppendOnly(growing, false));
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(ReadBytes(inState), ToBytes("x"));
  EXPECT_EQ(std::distance(fs::directory_iterator(growing), {}), 1);
}

TEST_F(ConvertPosixTest, LinkedTargetKeepsItsLinkAndItsPermissions) {
  const std::string real = folder_.Write("real.cat", BreedBytes(9, "OLD-BODY", 1));
  fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("real.cat", folder_.Path() / "link.cat");

  const TProcessResult result = RunProcess({converter, donor_, folder_.File("link.cat")});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_TRUE(fs::is_symlink(folder_.Path() / "link.cat"));
  EXPECT_EQ(ReadBytes(real), BreedBytes(9, "NEW-BODY", 1));
  EXPECT_EQ(fs::status(real).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "link.cat", "real.cat"}));
}

TEST_F(ConvertPosixTest, SpecialFilesAreRefusedAtOnce) {
  const std::string fifo = folder_.File("pipe.cat");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const std::string& target : {fifo, std::string("/dev/null")}) {
    const TProcessResult result = RunProcess({converter, donor_, target});
    EXPECT_EQ(result.ExitCode, 2) << target;
    EXPECT_NE(result.Err.find("Dateizugriff verweigert."), std::string::npos) << result.Err;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A backup has the target's permissions, and its owner and group where the saver may give them;
// a target written in place gets its backup too.
TEST_F(ConvertPosixTest, BackupHasTheTargetsModeAndOwner) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.Write("target.cat", old);
  const std::string linked = folder_.Write("linked.cat", old);
  fs::create_hard_link(linked, folder_.Path() / "other-link.cat");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  const bool administrator = geteuid() == 0;
  if (administrator) {
    ASSERT_EQ(chown(target.c_str(), 1001, 1002), 0);
  }
  const mode_t mask = umask(077);
  const TProcessResult result = RunProcess({converter, "-b", donor_, target, linked});
  umask(mask);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, target + ": saved; its backup is at " + target + "~\n" + linked +
                            ": saved in place; its backup is at " + linked + "~\n");
  struct stat backup {};
  ASSERT_EQ(stat((target + "~").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_mode & 07777, 0604u);
  if (administrator) {
    EXPECT_EQ(backup.st_uid, 1001u);
    EXPECT_EQ(backup.st_gid, 1002u);
  }
  EXPECT_EQ(ReadBytes(target + "~"), old);
  EXPECT_EQ(ReadBytes(linked + "~"), old);
  EXPECT_EQ(ReadBytes(folder_.File("other-link.cat")), BreedBytes(2, "NEW-BODY", 2));
}

// A simple backup whose name is the target's own file, which the target's name links to, is
// refused: the file keeps its number and its other names.
TEST_F(ConvertPosixTest, BackupThatWouldReplaceTheLinkedFileIsRefused) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string real = folder_.Write("real.cat~", old);
  fs::create_hard_link(real, folder_.Path() / "other-link.cat");
  const std::string target = folder_.File("real.cat");
  fs::create_symlink("real.cat~", target);
  struct stat before {};
  ASSERT_EQ(lstat(real.c_str(), &before), 0);
  for (const bool dryRun : {true, false}) {
    std::vector<std::string> command{converter, "--backup=simple", donor_, target};
    if (dryRun) {
      command.insert(command.begin() + 1, "-n");
    }
    const TProcessResult result = RunProcess(command);
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, target + ": refused: Its backup " + real + " would replace " + target +
                              " itself, so nothing was converted.\n");
  }
  struct stat after {};
  ASSERT_EQ(lstat(real.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(ReadBytes(real), old);
}

// The dry run's verdict on a backup is the real run's where an administrator's rights differ
// from what the folder allows: a target named through /dev/fd, whose folder takes no file even
// from root, and a sticky folder seen from a user namespace, whose root may not act for the owner
// of an older backup that the namespace does not map.
TEST_F(ConvertPosixTest, DryRunAndSaveAgreeOnTheBackupWhereRootIsNotAllPowerful) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the cases need root and other users";
  }
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const TBytes older = ToBytes("an older backup");
  fs::permissions(folder_.Path(), fs::perms::all);
  fs::permissions(donor_, fs::perms::all);
  const fs::path sticky = folder_.Path() / "shared";
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms::all | fs::perms::sticky_bit);
  const std::string shared = (sticky / "target.cat").string();
  const std::string opened = folder_.File("opened.cat");
  const struct {
    const char* what;
    std::string target;  // the file that holds the content
    std::vector<std::string> prefix;
    std::string named;  // the target as the converter is given it
    std::string backup;
  } cases[] = {
      {"a target named through /dev/fd, by root",
       opened,
       {"/bin/sh", "-c", "exec 3<>\"$0\"; exec \"$@\"", opened},
       "/dev/fd/3",
       "/dev/fd/3~"},
      {"a sticky folder in a user namespace",
       shared,
       {"/usr/bin/setpriv", "--reuid=1002", "--regid=1002", "--clear-groups", "--",
        "/usr/bin/unshare", "--user", "--map-root-user"},
       shared,
       shared + "~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(c.target, old);
    ASSERT_EQ(chown(c.target.c_str(), 1002, 1002), 0);
    if (c.target == shared) {
      WriteBytes(shared + "~", older);
      ASSERT_EQ(chown((shared + "~").c_str(), 1001, 1001), 0);
    }
    const std::vector<std::string> names = folder_.Names();
    TProcessResult runs[2];
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> command = c.prefix;
      command.insert(command.end(), {converter, "--backup=simple", donor_, c.named});
      if (dryRun) {
        command.insert(command.end() - 3, "-n");
      }
      runs[dryRun ? 0 : 1] = RunProcess(command);
    }
    EXPECT_EQ(runs[1].ExitCode, 2) << runs[1].Out << runs[1].Err;
    EXPECT_EQ(runs[1].Out,
              c.named + ": not converted: its backup could not be made, so it is unchanged\n");
    EXPECT_EQ(runs[0].ExitCode, runs[1].ExitCode);
    EXPECT_EQ(runs[0].Out, runs[1].Out);
    EXPECT_EQ(runs[0].Err, runs[1].Err);
    EXPECT_EQ(ReadBytes(c.target), old);
    EXPECT_EQ(folder_.Names(), names);
    if (c.target == shared) {
      EXPECT_EQ(ReadBytes(shared + "~"), older);
    }
  }
}

// A backup whose name passes the file system's longest (255 bytes here) is refused alike by the
// dry run and the save, simple or numbered; nothing is made.
TEST_F(ConvertPosixTest, BackupNameTooLongIsFoundByTheDryRunToo) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string name = std::string(251, 'a') + ".cat";
  const std::string target = folder_.Write(name, old);
  const std::vector<std::string> names = folder_.Names();
  for (const char* control : {"--backup=simple", "--backup=numbered"}) {
    const std::string backup = target + (std::string(control) == "--backup=simple" ? "~" : ".~1~");
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> command{converter, control, donor_, target};
      if (dryRun) {
        command.insert(command.begin() + 1, "-n");
      }
      const TProcessResult result = RunProcess(command);
      EXPECT_EQ(result.ExitCode, 2) << control << dryRun;
      EXPECT_EQ(result.Out,
                target + ": not converted: its backup could not be made, so it is unchanged\n")
          << control << dryRun;
      EXPECT_EQ(result.Err, "quillbrand-convert: " + backup + ": Ungültiger Dateiname.\n")
          << control << dryRun;
      EXPECT_EQ(ReadBytes(target), old);
      EXPECT_EQ(folder_.Names(), names);
    }
  }
}

// A dry run finds a backup that its user may not make as the real run does: in a folder that
// takes no new file, or over an older backup of another user's in a sticky folder.
TEST_F(ConvertPosixTest, DryRunFindsTheBackupThatCannotBeMade) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "the other user's files need root to make them";
  }
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  struct TCase {
    const char* what;
    fs::perms folder;
    bool olderBackup;
    bool onlyGrows;  // append-only, where a hidden name could never be taken away again
  };
  const TCase cases[] = {
      {"folder that takes no new file", fs::perms::owner_read | fs::perms::owner_exec, false,
       false},
      {"sticky folder", fs::perms::all | fs::perms::sticky_bit, true, false},
      {"folder that only grows", fs::perms::all, false, true},
  };
  // The user's own home, where the safety copy of a save in place goes.
  const fs::path home = folder_.Path() / "home";
  fs::create_directory(home);
  ASSERT_EQ(chown(home.c_str(), nobody, nobody), 0);
  const std::string withHome = "HOME=" + home.string();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = folder_.Path() / c.what;
    fs::create_directory(folder);
    const std::string target = (folder / "target.cat").string();
    WriteBytes(target, old);
    if (c.olderBackup) {
      WriteBytes(target + "~", old);
      ASSERT_EQ(chown((target + "~").c_str(), 0, 0), 0);
    }
    ASSERT_EQ(chown(target.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
    fs::permissions(folder, c.folder);
    if (c.olderBackup) {
      ASSERT_EQ(chown(folder.c_str(), 0, 0), 0);
    }
    fs::permissions(folder_.Path(), fs::perms::all);
    fs::permissions(donor_, fs::perms::all);
    if (c.onlyGrows && !SetAppendOnly(folder, true)) {
      continue;  // the file system of the test folder has no such flag
    }
    const std::vector<std::string> names = NamesIn(folder);

    const TProcessResult dry = RunProcess(
        {"/usr/bin/env", withHome, converter, "-n", "--backup=simple", donor_, target}, true);
    const TProcessResult real =
        RunProcess({"/usr/bin/env", withHome, converter, "--backup=simple", donor_, target}, true);
    EXPECT_EQ(real.ExitCode, 2) << real.Out;
    EXPECT_EQ(real.Out,
              target + ": not converted: its backup could not be made, so it is unchanged\n");
    EXPECT_EQ(dry.ExitCode, real.ExitCode);
    EXPECT_EQ(dry.Out, real.Out);
    EXPECT_EQ(dry.Err, real.Err);
    EXPECT_EQ(NamesIn(folder), names);
    EXPECT_EQ(ReadBytes(target), old);
    if (c.onlyGrows) {
      SetAppendOnly(folder, false);
    }
    fs::permissions(folder, fs::perms::all);
  }
}

// "/?", which asks a Windows program for its help, is a name like any other here.
TEST_F(ConvertPosixTest, SlashQuestionMarkIsAName) {
  const TProcessResult result = RunProcess({converter, donor_, "/?"});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, "/?: not converted: it could not be read\n");
}

// A name with control characters is shown quoted as coreutils quotes it, so that it can neither
// forge another line nor reach the terminal as a command; every other byte stays as it is.
TEST_F(ConvertPosixTest, ControlCharactersInNamesAreShownQuoted) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  struct TCase {
    std::string name;
    std::string shown;        // after the folder's path, which a quote may come before
    std::string shownBackup;  // of the name with "~"
  };
  const TCase cases[] = {
      {"a\nb.cat: saved", "'a'$'\\n''b.cat: saved'", "'a'$'\\n''b.cat: saved~'"},
      {"x\033[31m.cat", "'x'$'\\033''[31m.cat'", "'x'$'\\033''[31m.cat~'"},
      {"\t\001it's.cat", "''$'\\t\\001''it'\\''s.cat'", "''$'\\t\\001''it'\\''s.cat~'"},
      {"end\x7f", "'end'$'\\177'", "'end'$'\\177''~'"},
      {"c1\xc2\x9b"
       "2J.cat",
       "'c1'$'\\302\\233''2J.cat'", "'c1'$'\\302\\233''2J.cat~'"},
      {"plain it's ö \xff.cat", "plain it's ö \xff.cat", "plain it's ö \xff.cat~"},
      // C1 as a byte of its own, outside UTF-8, as ls --quoting-style=shell-escape shows it.
      {"a\x9b"
       "b.cat",
       "'a'$'\\233''b.cat'", "'a'$'\\233''b.cat~'"},
      {"\x85\xe4.cat", "''$'\\205''\xe4.cat'", "''$'\\205''\xe4.cat~'"},
      // Bytes of 0x80 to 0x9F inside a character of UTF-8 (U+0100, U+0400) are that character.
      {"\xc4\x80\xd0\x80.cat", "\xc4\x80\xd0\x80.cat", "\xc4\x80\xd0\x80.cat~"},
      // So is the last byte of a lone surrogate's form, which a Windows name carries.
      {"s\xed\xa0\x80.cat", "s\xed\xa0\x80.cat", "s\xed\xa0\x80.cat~"},
  };
  const std::string folder = folder_.File("");
  // The folder's path stands inside the quotes where the name has them.
  const auto inFolder = [&](const std::string& shown, const std::string& before) {
    return shown.front() == '\'' ? "'" + folder + before + shown.substr(1)
                                 : folder + before + shown;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string target = folder_.Write(c.name, old);
    const std::string missing = folder_.File("missing " + c.name);
    const TProcessResult result = RunProcess({converter, "-b", donor_, target, missing});
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, inFolder(c.shown, "") + ": saved; its backup is at " +
                              inFolder(c.shownBackup, "") + "\n" + inFolder(c.shown, "missing ") +
                              ": not converted: it could not be read\n");
    EXPECT_EQ(result.Err,
              "quillbrand-convert: " + inFolder(c.shown, "missing ") + ": Datei nicht gefunden.\n");
    EXPECT_EQ(ReadBytes(target), BreedBytes(2, "NEW-BODY", 2));
    fs::remove(target);
    fs::remove(target + "~");
  }
}

// The usage line has one source, the first line of the help; every copy that the documents
// keep of it (the message table, the README and its table, this manual, the zip's README) is
// that line, and the manual page takes it from the help when it is made.
TEST_F(ConvertPosixTest, UsageLineIsTheHelpsInEveryCopy) {
  const TProcessResult help = RunProcess({converter, "--help"});
  const std::string usage = help.Out.substr(0, help.Out.find('\n'));
  ASSERT_EQ(usage.rfind("usage: quillbrand-convert ", 0), 0u) << usage;
  const std::string synopsis = usage.substr(7);
  const std::string source = QUILLBRAND_SOURCE_DIR;
  const std::pair<const char*, std::string> copies[] = {
      {"packaging/messages.txt", "\n" + usage + "\n"},
      {"README.md", "\n" + usage + "\n"},
      {"docs/converter.md", "\n    " + synopsis + "\n"},
      {"packaging/windows/README.txt.in", "\n    " + synopsis + "\n"},
  };
  for (const auto& [file, copy] : copies) {
    const TBytes bytes = ReadBytes(source + "/" + file);
    EXPECT_NE(std::string(bytes.begin(), bytes.end()).find(copy), std::string::npos)
        << file << " does not hold " << copy;
  }
}

// The help speaks of the system's own tools and variables.
TEST_F(ConvertPosixTest, HelpSpeaksOfCpAndTheShellsVariables) {
  const TProcessResult help = RunProcess({converter, "--help"});
  for (const char* words :
       {"$VERSION_CONTROL", "$SIMPLE_BACKUP_SUFFIX", "as for cp, mv and install",
        "a complete copy with its mode", "(cp replaces it)"}) {
    EXPECT_NE(help.Out.find(words), std::string::npos) << words;
  }
}

// A line that cannot be written makes the run a failure, said once on standard error; a failing
// standard error never costs the line on standard output.
TEST_F(ConvertPosixTest, ClosedOrFailingOutputIsAFailure) {
  const TBytes old = BreedBytes(2, "OLD-BODY", 2);
  const std::string target = folder_.File("target.cat");
  const std::string missing = folder_.File("missing.cat");
  const std::string refused = folder_.Write("refused.cat", ToBytes("no region"));
  const std::string closedOut = "standard output: E/A-Fehler 6.";
  const std::string fullOut = "standard output: E/A-Fehler 112.";
  struct TCase {
    const char* redirection;
    std::vector<std::string> arguments;
    int exitCode;
    std::string out;  // "": nothing may reach standard output
    std::string err;  // after "quillbrand-convert: "; "": nothing
  };
  const TCase cases[] = {
      {">&-", {donor_, target}, 2, "", closedOut},
      {">/dev/full", {donor_, target}, 2, "", fullOut},
      {">/dev/full", {donor_, refused, target}, 2, "", fullOut},
      {"2>&-",
       {donor_, missing, target},
       2,
       missing + ": not converted: it could not be read\n" + target + ": saved\n",
       ""},
      {"2>/dev/full",
       {donor_, missing, target},
       2,
       missing + ": not converted: it could not be read\n" + target + ": saved\n",
       ""},
      {"2>&-", {donor_, target}, 0, target + ": saved\n", ""},
      {">&-", {"--help"}, 2, "", closedOut},
      {">/dev/full", {"--version"}, 2, "", fullOut},
      {"2>&-", {"--bogus"}, 64, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.redirection + (" " + c.arguments.back()));
    folder_.Write("target.cat", old);
    std::vector<std::string> command{"/bin/sh", "-c",
                                     "exec \"$0\" \"$@\" " + std::string(c.redirection), converter};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const TProcessResult result = RunProcess(command);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
    EXPECT_EQ(result.Out, c.out);
    EXPECT_EQ(result.Err, c.err.empty() ? "" : "quillbrand-convert: " + c.err + "\n");
    if (c.arguments.front() == donor_) {
      EXPECT_EQ(ReadBytes(target), BreedBytes(2, "NEW-BODY", 2));
    }
  }
}

// Stopped at any moment, the converter leaves each target either as it was or fully converted,
// and never a temporary file.
TEST_F(ConvertPosixTest, InterruptionNeverLeavesAHalfWrittenTarget) {
  const std::string body(600'000, 'o');
  const TBytes old = BreedBytes(10, body, 10);
  const TBytes converted = BreedBytes(10, std::string(600'000, 'N'), 10);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(0, std::string(600'000, 'N'), 0));
  std::vector<std::string> command{converter, donor};
  for (int i = 0; i < 12; ++i) {
    command.push_back(folder_.File("target" + std::to_string(i) + ".cat"));
  }

  for (const int signal : {SIGTERM, SIGINT}) {
    for (const int delayMs : {2, 15, 40}) {
      for (std::size_t i = 2; i < command.size(); ++i) {
        folder_.Write(fs::path(command[i]).filename().string(), old);
      }
      const pid_t child = fork();
      if (child == 0) {
        std::vector<char*> argv;
        for (const auto& argument : command) {
          argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (freopen("/dev/null", "w", stdout) != nullptr) {
          execv(argv[0], argv.data());
        }
        _exit(127);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      kill(child, signal);
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));

      for (std::size_t i = 2; i < command.size(); ++i) {
        const TBytes now = ReadBytes(command[i]);
        EXPECT_TRUE(now == old || now == converted) << command[i];
      }
      EXPECT_EQ(folder_.Names().size(), command.size() - 1) << "a stray file was left";
    }
  }
}

}  // namespace
