#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "RunProcess.h"
#include "TempFolder.h"
#include "Volume_posix.h"

// The two ways of saving, each where it keeps the file the same file: the converter's dry run
// names the way, the real run takes it, and the file keeps its inode or at least its owner,
// group, mode, links, extended attributes (an ACL among them), inode flags and quota project; on
// the file systems that players meet, too.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;

constexpr uid_t owner = 1001;
constexpr uid_t member = 1002;
constexpr uid_t granted = 1003;
constexpr gid_t shared = 2000;

// What makes a file the same file, beside its content.
struct TIdentity {
  ino_t Inode = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  mode_t Mode = 0;
  nlink_t Links = 0;
  int Flags = 0;  // as chattr sets them
  std::uint32_t Project = 0;
  std::map<std::string, std::string> Attributes;
};

TIdentity IdentityOf(const std::string& path) {
  TIdentity identity;
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  identity.Inode = info.st_ino;
  identity.Uid = info.st_uid;
  identity.Gid = info.st_gid;
  identity.Mode = info.st_mode & 07777;
  identity.Links = info.st_nlink;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd >= 0) {
    ioctl(fd, FS_IOC_GETFLAGS, &identity.Flags);
    fsxattr project{};
    identity.Project = ioctl(fd, FS_IOC_FSGETXATTR, &project) == 0 ? project.fsx_projid : 0;
    close(fd);
  }
  std::string names(4096, '\0');
  const ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  names.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    std::string value(4096, '\0');
    const ssize_t length = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    identity.Attributes[name] = value;
  }
  return identity;
}

void SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  const acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  EXPECT_EQ(acl_set_file(path.c_str(), type, acl), 0) << text;
  acl_free(acl);
}

void Own(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
  ASSERT_EQ(setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
}

// An attribute's value as the system gives it; empty where it has none.
std::string AttributeOf(const std::string& path, const char* name) {
  std::string value(256, '\0');
  const ssize_t length = getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return value;
}

// Gives path the quota project id, and a folder's new files too where it passes it on.
void SetProject(const std::string& path, std::uint32_t id, bool passedOn) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  fsxattr attributes{};
  EXPECT_EQ(ioctl(fd, FS_IOC_FSGETXATTR, &attributes), 0) << path;
  attributes.fsx_projid = id;
  attributes.fsx_xflags |= passedOn ? FS_XFLAG_PROJINHERIT : 0;
  EXPECT_EQ(ioctl(fd, FS_IOC_FSSETXATTR, &attributes), 0) << path;
  close(fd);
}

// Runs what follows with HOME at a folder of its own beside folder, for a safety copy that must
// go to the user's state folder.
std::vector<std::string> WithStateIn(const fs::path& home) {
  return {"/usr/bin/env", "-u", "XDG_STATE_HOME", "HOME=" + home.string()};
}

// Runs what follows as the user with these ids and groups.
std::vector<std::string> As(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  std::string list;
  for (const gid_t group : groups) {
    list += (list.empty() ? "" : ",") + std::to_string(group);
  }
  return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
          groups.empty() ? "--clear-groups" : "--groups=" + list, "--"};
}

struct TSaveCase {
  std::string Name;
  // Makes the target in folder and what is around it (as root), and gives the command prefix
  // that the save runs under.
  std::function<std::vector<std::string>(const fs::path& folder, const std::string& target)>
      Prepare;
  bool InPlace;
  // The file that receives the content, where it is not the target itself (a name in the
  // folder, or a whole path).
  std::string Holder;
  std::function<void(const fs::path& folder)> AlsoExpect;
  // The name that the converter is given for the target, where it is not the target's own (a
  // name in the folder, or a whole path).
  std::string Argument = {};
};

// A descriptor of the test's own that a converter inherits: the name /dev/fd/40 leads to it.
constexpr int heldDescriptor = 40;

class ConvertSaveWaysTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "the cases need other users, capabilities and namespaces: run as root";
    }
    fs::permissions(folder_.Path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // Every user loads the donor, which opens it for reading and writing.
    fs::permissions(donor_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::group_write | fs::perms::others_read |
                                fs::perms::others_write);
  }

  // Runs each case in a fresh folder: a dry run, then a real run, and compares the file before
  // and after.
  // A folder that is kept is emptied instead, and keeps what it passes on to new files.
  void ExpectEachWay(const std::vector<TSaveCase>& cases, const fs::path& folder,
                     bool keepFolder = false) {
    for (const TSaveCase& c : cases) {
      SCOPED_TRACE(c.Name);
      if (keepFolder) {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
          fs::remove_all(entry.path());
        }
      } else {
        fs::remove_all(folder);
        fs::create_directory(folder);
      }
      const std::string target = (folder / "target.cat").string();
      WriteBytes(target, old_);
      std::vector<std::string> prefix = c.Prepare(folder, target);
      if (HasFatalFailure()) {
        return;
      }
      const std::string holder = c.Holder.empty() ? target : (folder / c.Holder).string();
      const std::string argument = c.Argument.empty() ? target : (folder / c.Argument).string();
      const TIdentity before = IdentityOf(holder);
      const std::vector<std::string> namesBefore = NamesIn(folder);

      std::vector<std::string> dryRun = prefix;
      dryRun.insert(dryRun.end(), {converter, "--dry-run", donor_, argument});
      std::vector<std::string> realRun = prefix;
      realRun.insert(realRun.end(), {converter, donor_, argument});
      const TProcessResult dry = RunProcess(dryRun);
      const TProcessResult real = RunProcess(realRun);

      const std::string way = c.InPlace ? " in place" : "";
      EXPECT_EQ(dry.Out, argument + ": would be saved" + way + "\n") << dry.Err;
      EXPECT_EQ(real.Out, argument + ": saved" + way + "\n") << real.Err;
      EXPECT_EQ(real.ExitCode, 0);
      EXPECT_EQ(ReadBytes(holder), converted_);
      const TIdentity after = IdentityOf(holder);
      EXPECT_EQ(after.Inode == before.Inode, c.InPlace);
      EXPECT_EQ(after.Uid, before.Uid);
      EXPECT_EQ(after.Gid, before.Gid);
      EXPECT_EQ(after.Mode, before.Mode);
      EXPECT_EQ(after.Links, before.Links);
      EXPECT_EQ(after.Flags, before.Flags);
      EXPECT_EQ(after.Project, before.Project);
      EXPECT_EQ(after.Attributes, before.Attributes);
      EXPECT_EQ(NamesIn(folder), namesBefore);
      if (c.AlsoExpect) {
        c.AlsoExpect(folder);
      }
    }
  }

  TTempFolder folder_;
  const std::string donor_ = folder_.Write("donor.cat", BreedBytes(3, "NEW-BODY", 4));
  const TBytes old_ = BreedBytes(5, "OLD-BODY", 2);
  const TBytes converted_ = BreedBytes(5, "NEW-BODY", 2);
};

TEST_F(ConvertSaveWaysTest, EachCaseTakesTheWayThatKeepsTheFileAndTheDryRunForeseesIt) {
  const std::vector<TSaveCase> cases{
      {"the owner's own file",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0640);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"a folder with the set-group bit, whose group the new file would take",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, shared, 02775);
         Own(target, owner, owner, 0640);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"a named ACL entry and a mask narrower than the group's entry",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0640);
         SetAcl(target, "u::rw-,u:1003:rw-,g::rw-,m::r--,o::---");
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"user attributes (desktop tags)",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         SetAttribute(target, "user.xdg.tags", "dogs,favourites");
         SetAttribute(target, "user.xdg.comment", "");
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"inode flags (no dump, no access times)",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         const int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
         int flags = 0;
         EXPECT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0);
         flags |= FS_NODUMP_FL | FS_NOATIME_FL;
         EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
         close(fd);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"a folder whose default ACL a new file would take",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         SetAcl(folder, "u::rwx,u:1003:rwx,g::r-x,m::rwx,o::r-x", ACL_TYPE_DEFAULT);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"an administrator's save of another user's set-id file",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, shared, 06775);
         return std::vector<std::string>{};
       },
       false, "", nullptr},
      {"a process that may change owners (CAP_CHOWN) but not act as one (CAP_FOWNER)",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, owner, 0666);
         return std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-all",
                                         "--bounding-set=-all,+chown", "--"};
       },
       false, "", nullptr},
      {"another user's file in a shared folder, saved by an administrator",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, member, member, 01777);
         Own(target, owner, owner, 0666);
         return std::vector<std::string>{};
       },
       false, "", nullptr},
      {"another user's file in a shared folder that the saver owns, without CAP_FOWNER",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, 0, 0, 01777);
         Own(target, owner, owner, 0666);
         return std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-all",
                                         "--bounding-set=-fowner", "--"};
       },
       false, "", nullptr},
      {"another user's file in a shared folder, saved by an administrator without CAP_FOWNER",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, member, member, 01777);
         Own(target, owner, owner, 0666);
         return std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-all",
                                         "--bounding-set=-fowner", "--"};
       },
       true, "", nullptr},
      {"a group member's save of the owner's file",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, shared, 0775);
         Own(target, owner, shared, 0660);
         return As(member, member, {shared});
       },
       true, "", nullptr},
      {"an attribute that the user may not give a new file",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         SetAttribute(target, "security.quillbrand-test", "label");
         SetAttribute(target, "trusted.quillbrand-test", "mark");
         return As(owner, owner, {});
       },
       true, "", nullptr},
      {"an ACL naming a user outside the saver's user namespace",
       [](const fs::path&, const std::string& target) {
         SetAcl(target, "u::rw-,u:1003:rw-,g::r--,m::rw-,o::r--");
         return std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-root-user", "--"};
       },
       true, "", nullptr},
      {"a second hard link, as a mod manager installs a breed",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         fs::create_hard_link(target, folder / "game-copy.cat");
         return As(owner, owner, {});
       },
       true, "",
       [this](const fs::path& folder) {
         EXPECT_EQ(ReadBytes((folder / "game-copy.cat").string()), converted_);
       }},
      {"a file mounted where it stands (a bind mount)",
       [this](const fs::path& folder, const std::string& target) {
         const std::string source = (folder / "source.cat").string();
         WriteBytes(source, old_);
         Own(source, owner, owner, 0644);
         return std::vector<std::string>{"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "--",
                                         "/bin/sh",
                                         "-c",
                                         "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\"",
                                         "sh",
                                         source,
                                         target};
       },
       true, "source.cat",
       [this](const fs::path& folder) {
         EXPECT_EQ(ReadBytes((folder / "target.cat").string()), old_);
       }},
      {"a writable file in a folder that takes no new file",
       [](const fs::path& folder, const std::string& target) {
         const fs::path home = folder.parent_path() / "home";
         fs::create_directory(home);
         Own(home.string(), owner, owner, 0700);
         Own(target, owner, owner, 0644);
         std::vector<std::string> command{"/usr/bin/env", "-u", "XDG_STATE_HOME",
                                          "HOME=" + home.string()};
         const std::vector<std::string> user = As(owner, owner, {});
         command.insert(command.end(), user.begin(), user.end());
         return command;
       },
       true, "",
       [](const fs::path& folder) {
         EXPECT_TRUE(fs::is_empty(folder.parent_path() / "home/.local/state/quillbrand"));
       }},
      {"another user's file in a shared folder, saved by an administrator of a user namespace "
       "that does not map that user",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, member, member, 01777);
         Own(target, owner, owner, 0666);
         return std::vector<std::string>{"/usr/bin/unshare", "--user", "--map-root-user", "--"};
       },
       true, "", nullptr},
      // A change of owner removes a capability, so it must be given after the owner.
      {"another user's program with a file capability, saved by an administrator",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, owner, 0755);
         // Version 2, effective, permitting CAP_NET_BIND_SERVICE.
         const std::uint8_t capability[20] = {0x01, 0, 0, 0x02, 0, 0x04};
         EXPECT_EQ(
             setxattr(target.c_str(), "security.capability", capability, sizeof capability, 0), 0);
         return std::vector<std::string>{};
       },
       false, "", nullptr},
      {"a file deleted while another program holds it open, named through /dev/fd",
       [](const fs::path& folder, const std::string& target) {
         const int fd = open(target.c_str(), O_RDWR);  // inherited by the converter
         EXPECT_EQ(dup2(fd, heldDescriptor), heldDescriptor);
         close(fd);
         fs::remove(target);
         return WithStateIn(folder.parent_path() / "held-home");
       },
       true, "/proc/self/fd/" + std::to_string(heldDescriptor),
       [](const fs::path& folder) {
         close(heldDescriptor);
         EXPECT_TRUE(fs::is_empty(folder.parent_path() / "held-home/.local/state/quillbrand"));
       },
       "/dev/fd/" + std::to_string(heldDescriptor)},
      // The shell holds the file open and then covers its folder; after the converter the folder
      // that covers it must still be empty.
      {"a file held open whose folder a mount now covers, named through /dev/fd",
       [](const fs::path& folder, const std::string& target) {
         std::vector<std::string> command = WithStateIn(folder.parent_path() / "covered-home");
         command.insert(
             command.end(),
             {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
              "target=$1 folder=$2; shift 2; exec 9<>\"$target\" && "
              "mount -t tmpfs none \"$folder\" || exit 99; \"$@\"; status=$?; "
              "[ -z \"$(ls -A \"$folder\")\" ] || exit 98; exit $status",
              "sh", target, folder.string()});
         return command;
       },
       true, "",
       [](const fs::path& folder) {
         EXPECT_TRUE(fs::is_empty(folder.parent_path() / "covered-home/.local/state/quillbrand"));
       },
       "/dev/fd/9"},
  };

  ExpectEachWay(cases, folder_.Path() / "case");
}

// A folder that passes its quota project on takes no link or rename of a file of another one.
TEST_F(ConvertSaveWaysTest, OnXfsAFileKeepsItsQuotaProject) {
  const TVolume volume(vkXfs);
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const auto projects = [](std::uint32_t folderPasses, std::uint32_t file) {
    return [=](const fs::path& folder, const std::string& target) {
      if (folderPasses != 0) {
        SetProject(folder.string(), folderPasses, true);
      }
      SetProject(target, file, false);
      return std::vector<std::string>{};
    };
  };
  const std::vector<TSaveCase> cases{
      {"a file of another project than the one its folder passes on", projects(7, 9), true, "",
       nullptr},
      {"a file of the project that its folder passes on", projects(7, 7), false, "", nullptr},
      {"a file of a project in a folder that passes none on", projects(0, 9), false, "", nullptr},
  };
  ExpectEachWay(cases, volume.Path() / "case");
}

// The data-journalling flag, which new files take from their folder, may be cleared only by a
// process with CAP_SYS_RESOURCE: the owner's save keeps a file without it in place.
TEST_F(ConvertSaveWaysTest, OnExt4AFileKeepsItsDataJournallingFlag) {
  TVolume volume(vkExt4);
  // Setting the flag needs that capability too, which the system's own tool does without.
  std::string why;
  volume.Remount([&](const std::string& image) {
    if (RunCommand({"/usr/sbin/debugfs", "-w", "-R", "mkdir journalled", image}, why)) {
      RunCommand(
          {"/usr/sbin/debugfs", "-w", "-R", "set_inode_field journalled flags 0x84000", image},
          why);
    }
  });
  if (!volume.Unavailable().empty() || !why.empty()) {
    GTEST_SKIP() << volume.Unavailable() << why;
  }
  const fs::path journalled = volume.Path() / "journalled";
  const fs::path plain = volume.Path() / "plain";
  fs::create_directory(plain);
  Own(journalled.string(), owner, owner, 0755);
  const std::vector<TSaveCase> cases{
      {"a file without the flag, which a new file would take",
       [&](const fs::path&, const std::string& target) {
         // Renamed into the folder, a file keeps the flags it was made with.
         WriteBytes((plain / "target.cat").string(), old_);
         fs::rename(plain / "target.cat", target);
         Own(target, owner, owner, 0644);
         return As(owner, owner, {});
       },
       true, "", nullptr},
      {"a file with the flag, as a new file takes it",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, owner, 0644);
         return As(owner, owner, {});
       },
       false, "", nullptr},
  };
  ExpectEachWay(cases, journalled, true);
}

// A backup gives no access that its target does not give: it has the target's ACL where it has
// the target's group, and otherwise no group permissions (an ACL's mask) and no ACL, not even the
// one that its folder's default would give a new file.
TEST_F(ConvertSaveWaysTest, BackupIsNeverMoreOpenThanItsTarget) {
  const struct {
    const char* name;
    const char* acl;         // the target's, where it has one
    const char* defaultAcl;  // the folder's, where it has one
    mode_t mode;
    std::vector<std::string> as;  // the saver
    const char* backupAcl;        // the backup's, as acl_to_text gives it; "" for none
    mode_t backupMode;
    const char* saved;  // the way's words
  } cases[] = {
      {"an ACL whose group has nothing, saved by the owner, a member of the group",
       "u::rw-,u:1003:rw-,g::---,m::rw-,o::---", nullptr, 0, As(owner, owner, {shared}),
       "user::rw-\nuser:1003:rw-\ngroup::---\nmask::rw-\nother::---\n", 0660, "saved"},
      {"an ACL, saved by a user it names, who cannot give the group",
       "u::rw-,u:1002:rw-,g::rw-,m::rw-,o::---", nullptr, 0, As(member, member, {}), "", 0600,
       "saved in place"},
      {"no ACL in a folder whose default ACL names another user",
       nullptr,
       "u::rwx,u:1003:rwx,g::r-x,m::rwx,o::---",
       0640,
       {},
       "",
       0640,
       "saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = folder_.Path() / "backup";
    fs::remove_all(folder);
    fs::create_directory(folder);
    Own(folder.string(), owner, shared, 0777);
    if (c.defaultAcl != nullptr) {
      SetAcl(folder.string(), c.defaultAcl, ACL_TYPE_DEFAULT);
    }
    const std::string target = (folder / "target.cat").string();
    WriteBytes(target, old_);
    Own(target, owner, shared, c.mode != 0 ? c.mode : 0600);
    if (c.acl != nullptr) {
      SetAcl(target, c.acl);
    } else {
      // Made in the folder, the target took its default ACL too.
      removexattr(target.c_str(), "system.posix_acl_access");
      ASSERT_EQ(AttributeOf(target, "system.posix_acl_access"), "");
    }
    std::vector<std::string> command = c.as;
    command.insert(command.end(), {converter, "-b", donor_, target});
    const TProcessResult result = RunProcess(command);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, target + ": " + c.saved + "; its backup is at " + target + "~\n");
    const std::string backup = target + "~";
    EXPECT_EQ(ReadBytes(backup), old_);
    struct stat info {};
    ASSERT_EQ(stat(backup.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.backupMode);
    std::string text;
    if (!AttributeOf(backup, "system.posix_acl_access").empty()) {
      const acl_t acl = acl_get_file(backup.c_str(), ACL_TYPE_ACCESS);
      ASSERT_NE(acl, nullptr);
      char* shown = acl_to_text(acl, nullptr);
      text = shown;
      acl_free(shown);
      acl_free(acl);
    }
    EXPECT_EQ(text, c.backupAcl);
  }
}

// ntfs-3g and ntfs3 show a file's Windows attributes and creation time only to those who ask for
// them by name.
TEST_F(ConvertSaveWaysTest, OnNtfsAFileKeepsItsWindowsAttributesAndCreationTime) {
  const TVolume volume(vkNtfs);
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  std::string attributes;
  std::string created;
  const std::vector<TSaveCase> cases{
      {"a file that Windows shows hidden",
       [&](const fs::path&, const std::string& target) {
         const std::uint8_t hiddenArchive[4] = {0, 0, 0, 0x22};
         EXPECT_EQ(setxattr(target.c_str(), "system.ntfs_attrib_be", hiddenArchive,
                            sizeof hiddenArchive, 0),
                   0);
         attributes = AttributeOf(target, "system.ntfs_attrib_be");
         created = AttributeOf(target, "system.ntfs_crtime");
         EXPECT_FALSE(created.empty());
         return std::vector<std::string>{};
       },
       true, "",
       [&](const fs::path& folder) {
         const std::string target = (folder / "target.cat").string();
         EXPECT_EQ(AttributeOf(target, "system.ntfs_attrib_be"), attributes);
         EXPECT_EQ(AttributeOf(target, "system.ntfs_crtime"), created);
       }},
  };
  ExpectEachWay(cases, volume.Path() / "case");
}

// ntfs-3g keeps names in either case as two files, and numbers each file for good: names that
// differ in case alone are two targets, each converted.
TEST_F(ConvertSaveWaysTest, OnNtfsNamesThatDifferInCaseAreTwoFiles) {
  const TVolume volume(vkNtfs);
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string lower = (volume.Path() / "t.cat").string();
  const std::string upper = (volume.Path() / "T.cat").string();
  WriteBytes(lower, old_);
  WriteBytes(upper, BreedBytes(5, "OLD-BOD2", 2));
  const TProcessResult dry = RunProcess({converter, "-n", "-b", donor_, lower, upper});
  EXPECT_EQ(dry.Out, lower + ": would be saved in place; its backup would be at " + lower + "~\n" +
                         upper + ": would be saved in place; its backup would be at " + upper +
                         "~\n");
  const TProcessResult real = RunProcess({converter, "-b", donor_, lower, upper});
  EXPECT_EQ(real.ExitCode, 0) << real.Err;
  EXPECT_EQ(real.Out, lower + ": saved in place; its backup is at " + lower + "~\n" + upper +
                          ": saved in place; its backup is at " + upper + "~\n");
  EXPECT_EQ(ReadBytes(lower), converted_);
  EXPECT_EQ(ReadBytes(upper), converted_);
  EXPECT_EQ(ReadBytes(lower + "~"), old_);
  EXPECT_EQ(ReadBytes(upper + "~"), BreedBytes(5, "OLD-BOD2", 2));
}

// A file system that ignores case finds the file by any spelling; the name keeps the folder's.
class ConvertSpellingTest : public ConvertSaveWaysTest,
                            public testing::WithParamInterface<TVolumeKind> {};

TEST_P(ConvertSpellingTest, OnFileSystemsThatIgnoreCaseANameKeepsItsSpelling) {
  const TVolume volume(GetParam());
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  std::vector<TSaveCase> cases{
      {"a name given in another case than the folder's",
       [](const fs::path& folder, const std::string& target) {
         fs::rename(target, folder / "TARGET.CAT");
         return std::vector<std::string>{};
       },
       false, "TARGET.CAT", nullptr, "target.cat"},
  };
  // fusefat takes no names beyond ASCII.
  if (GetParam() == vkExfat) {
    cases.push_back({"a name given in another case of its letters beyond ASCII",
                     [](const fs::path& folder, const std::string& target) {
                       fs::rename(target, folder / "\u00c4RGER.CAT");
                       return std::vector<std::string>{};
                     },
                     false, "\u00c4RGER.CAT", nullptr, "\u00e4rger.cat"});
  }
  ExpectEachWay(cases, volume.Path() / "case");
}

// Another spelling of the donor is the donor, though a FUSE driver may number it as another
// file: no backup replaces it, in a dry run or a real one; a target named in two spellings is
// converted once, and a backup named in another spelling is skipped.
TEST_P(ConvertSpellingTest, OnFileSystemsThatIgnoreCaseAnotherSpellingIsTheSameFile) {
  const TVolume volume(GetParam());
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const fs::path& root = volume.Path();
  const TBytes donorBytes = BreedBytes(3, "NEW-BODY", 4);
  const std::string donor = (root / "Tabby.cat~").string();
  const std::string target = (root / "tabby.cat").string();
  WriteBytes(donor, donorBytes);
  WriteBytes(target, old_);
  for (const char* option : {"-n", "--backup=simple"}) {
    const TProcessResult result = RunProcess({converter, option, "--backup=simple", donor, target});
    EXPECT_EQ(result.ExitCode, 1) << option << result.Err;
    // A driver that numbers the file per spelling leaves it in doubt, which the content decides.
    const std::string refusal = target + ": refused: Its backup " + target + "~ ";
    EXPECT_TRUE(result.Out == refusal + "would replace the donor, so nothing was converted.\n" ||
                result.Out == refusal +
                                  "holds what the donor holds and may be the donor by another "
                                  "name, so nothing was converted.\n")
        << option << result.Out;
  }
  EXPECT_EQ(ReadBytes(donor), donorBytes);
  EXPECT_EQ(ReadBytes(target), old_);

  const std::string other = (root / "TABBY.CAT").string();
  const TProcessResult twice = RunProcess({converter, donor, target, other});
  EXPECT_EQ(twice.ExitCode, 0) << twice.Err;
  EXPECT_EQ(twice.Out, target + ": saved\n" + other + ": skipped: it is the same file as " +
                           target + ", named before\n");
  WriteBytes(target + ".~1~", old_);
  const TProcessResult backup = RunProcess({converter, "-n", donor, target, other + ".~1~"});
  EXPECT_EQ(backup.Out, target + ": would be saved\n" + other +
                            ".~1~: skipped: it is a backup of " + target +
                            ", a target of this run\n");
  EXPECT_EQ(ReadBytes(donor), donorBytes);
  EXPECT_EQ(ReadBytes(target), converted_);
  EXPECT_EQ(ReadBytes(target + ".~1~"), old_);
}

// Nor hard links nor a rename that never replaces (FUSE's exFAT and FAT): numbered backups are
// made there too, each at the next number, and the dry run says so.
TEST_P(ConvertSpellingTest, WithoutHardLinksNumberedBackupsAreMadeToo) {
  const TVolume volume(GetParam());
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string donor = (volume.Path() / "donor.cat").string();
  const std::string target = (volume.Path() / "tabby.cat").string();
  WriteBytes(donor, BreedBytes(3, "NEW-BODY", 4));
  WriteBytes(target, old_);
  const TProcessResult dry = RunProcess({converter, "-n", "--backup=numbered", donor, target});
  EXPECT_EQ(dry.Out, target + ": would be saved; its backup would be at " + target + ".~1~\n");
  const TProcessResult first = RunProcess({converter, "--backup=numbered", donor, target});
  EXPECT_EQ(first.ExitCode, 0) << first.Err;
  EXPECT_EQ(first.Out, target + ": saved; its backup is at " + target + ".~1~\n");
  WriteBytes(target, BreedBytes(5, "SECOND!!", 2));
  const TProcessResult second = RunProcess({converter, "--backup=numbered", donor, target});
  EXPECT_EQ(second.ExitCode, 0) << second.Err;
  EXPECT_EQ(second.Out, target + ": saved; its backup is at " + target + ".~2~\n");
  EXPECT_EQ(ReadBytes(target + ".~1~"), old_);
  EXPECT_EQ(ReadBytes(target + ".~2~"), BreedBytes(5, "SECOND!!", 2));
  EXPECT_EQ(ReadBytes(target), converted_);
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(volume.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"donor.cat", "tabby.cat", "tabby.cat.~1~", "tabby.cat.~2~"}));
}

// Letters beyond ASCII too are one in either case there, though a FUSE driver numbers each
// spelling as another file: a simple backup whose name is another target's by another spelling
// is refused, and that target skipped as the backup; a target named in two spellings is
// converted once, so its second backup cannot replace its first.
TEST_P(ConvertSpellingTest, OnFileSystemsThatIgnoreCaseNoBackupReplacesATargetByAnotherSpelling) {
  const TVolume volume(GetParam());
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  // fusefat takes no names beyond ASCII.
  const bool ascii = GetParam() == vkVfat;
  const std::string lower = ascii ? "a" : "\u00e4";
  const std::string upper = ascii ? "A" : "\u00c4";
  const fs::path& root = volume.Path();
  const std::string donor = (root / "donor.cat").string();
  WriteBytes(donor, BreedBytes(3, "NEW-BODY", 4));
  const std::string target = (root / (lower + ".cat")).string();
  const std::string other = (root / (upper + ".cat~")).string();
  const TBytes mine = BreedBytes(5, "MINE-BOD", 2);
  WriteBytes(target, old_);
  WriteBytes(other, mine);
  for (const char* option : {"-n", "--backup=simple"}) {
    SCOPED_TRACE(option);
    const TProcessResult result =
        RunProcess({converter, option, "--backup=simple", donor, target, other});
    EXPECT_EQ(result.ExitCode, 1) << result.Err;
    EXPECT_EQ(result.Out, target + ": refused: Its backup " + target + "~ would replace " + other +
                              ", another target of this run, so nothing was converted.\n" + other +
                              ": skipped: it is a backup of " + target +
                              ", a target of this run\n");
  }
  EXPECT_EQ(ReadBytes(target), old_);
  EXPECT_EQ(ReadBytes(other), mine);
  std::vector<std::string> names{upper + ".cat~", "donor.cat", lower + ".cat"};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(NamesIn(root), names);

  const std::string twice = (root / (upper + "x.cat")).string();
  const std::string again = (root / (lower + "x.cat")).string();
  WriteBytes(twice, old_);
  const TProcessResult result = RunProcess({converter, "--backup=simple", donor, twice, again});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, twice + ": saved; its backup is at " + twice + "~\n" + again +
                            ": skipped: it is the same file as " + twice + ", named before\n");
  EXPECT_EQ(ReadBytes(twice), converted_);
  EXPECT_EQ(ReadBytes(twice + "~"), old_);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConvertSpellingTest, testing::Values(vkExfat, vkVfat),
                         [](const testing::TestParamInfo<TVolumeKind>& kind) {
                           return kind.param == vkExfat ? "Exfat" : "Vfat";
                         });

// Overlayfs copies a file of a lower layer up when it is opened for writing, and without its
// index feature that parts the file from its other hard links, which keep the old content.
// A dry run with a backup copies no folder up into the upper layer either; the real run's backup
// is made where it said.
TEST_F(ConvertSaveWaysTest, OnOverlayfsADryRunWithABackupCopiesNothingUp) {
  const TVolume volume(vkOverlay, [&](const fs::path& lower) {
    fs::create_directory(lower / "game");
    WriteBytes((lower / "donor.cat").string(), BreedBytes(3, "NEW-BODY", 4));
    WriteBytes((lower / "game" / "single.cat").string(), old_);
  });
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string donor = (volume.Path() / "donor.cat").string();
  const std::string single = (volume.Path() / "game" / "single.cat").string();
  for (const char* control : {"--backup=simple", "--backup=numbered"}) {
    const TProcessResult dry = RunProcess({converter, "-n", control, donor, single});
    EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
    EXPECT_EQ(dry.Out, single + ": would be saved; its backup would be at " + single +
                           (std::string(control) == "--backup=simple" ? "~" : ".~1~") + "\n");
    EXPECT_EQ(NamesIn(volume.Upper()), std::vector<std::string>{}) << control;
  }
  const TProcessResult real = RunProcess({converter, "-b", donor, single});
  EXPECT_EQ(real.Out, single + ": saved; its backup is at " + single + "~\n");
  EXPECT_EQ(ReadBytes(single + "~"), old_);
  EXPECT_EQ(ReadBytes(single), converted_);
}

TEST_F(ConvertSaveWaysTest, OnOverlayfsADryRunCopiesNothingUpAndNoSaveLeavesALinkBehind) {
  const TVolume volume(vkOverlay, [&](const fs::path& lower) {
    WriteBytes((lower / "donor.cat").string(), BreedBytes(3, "NEW-BODY", 4));
    WriteBytes((lower / "single.cat").string(), old_);
    WriteBytes((lower / "linked.cat").string(), old_);
    fs::create_hard_link(lower / "linked.cat", lower / "game-copy.cat");
  });
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string donor = (volume.Path() / "donor.cat").string();
  const std::string single = (volume.Path() / "single.cat").string();
  const std::string linked = (volume.Path() / "linked.cat").string();
  const std::string refused =
      linked + ": not converted: it could not be written and is unchanged\n";

  const TProcessResult dry = RunProcess({converter, "--dry-run", donor, single, linked});
  EXPECT_EQ(dry.Out, single + ": would be saved\n" + refused);
  EXPECT_EQ(dry.ExitCode, 2);
  EXPECT_EQ(NamesIn(volume.Upper()), std::vector<std::string>{});

  const TProcessResult real = RunProcess({converter, donor, single, linked});
  EXPECT_EQ(real.Out, single + ": saved\n" + refused);
  EXPECT_EQ(real.Err, dry.Err);
  EXPECT_EQ(real.ExitCode, 2);
  EXPECT_EQ(NamesIn(volume.Upper()), std::vector<std::string>{"single.cat"});
  EXPECT_EQ(ReadBytes(single), converted_);
  EXPECT_EQ(ReadBytes(linked), old_);
  EXPECT_EQ(ReadBytes((volume.Path() / "game-copy.cat").string()), old_);
  struct stat info {};
  ASSERT_EQ(stat(linked.c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 2u);
}

// On overlayfs a dry run makes no file, as any would copy its folder up: it foresees the way
// from the owner and group that a new file would get, whether the saver may change them, and
// whether the target has attributes that only a privileged saver gives.
TEST_F(ConvertSaveWaysTest, OnOverlayfsTheDryRunForeseesTheWayFromTheOwner) {
  const TVolume volume(vkOverlay);
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::vector<TSaveCase> cases{
      {"the owner's own file",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"a group member's save of another user's file",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0777);
         Own(target, owner, owner, 0664);
         return As(member, owner, {});
       },
       true, "", nullptr},
      {"the owner's file of a group that the owner belongs to",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, shared, 0664);
         return As(owner, owner, {shared});
       },
       false, "", nullptr},
      {"a folder with the set-group bit, whose group the new file takes",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, shared, 02775);
         Own(target, owner, shared, 0644);
         return As(owner, owner, {});
       },
       false, "", nullptr},
      {"the owner's file of a group that the owner does not belong to",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, shared, 0664);
         return As(owner, owner, {});
       },
       true, "", nullptr},
      {"an administrator's save of another user's file",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, shared, 0664);
         return std::vector<std::string>{};
       },
       false, "", nullptr},
      {"an administrator without the right to change owners",
       [](const fs::path&, const std::string& target) {
         Own(target, owner, shared, 0664);
         return std::vector<std::string>{"/usr/bin/setpriv", "--inh-caps=-chown",
                                         "--bounding-set=-chown", "--"};
       },
       true, "", nullptr},
      {"the owner's file with a security attribute, which only a privileged saver gives",
       [](const fs::path& folder, const std::string& target) {
         Own(folder, owner, owner, 0755);
         Own(target, owner, owner, 0644);
         EXPECT_EQ(setxattr(target.c_str(), "security.quillbrand-test", "kept", 4, 0), 0);
         return As(owner, owner, {});
       },
       true, "", nullptr},
  };
  ExpectEachWay(cases, volume.Path() / "case");
}

// With its index feature overlayfs keeps hard links together when it copies a file up, and the
// file is written in place like any other with a second link.
TEST_F(ConvertSaveWaysTest, OnOverlayfsWithTheIndexAFileWithLinksIsWrittenInPlace) {
  const TVolume volume(
      vkOverlay,
      [&](const fs::path& lower) {
        WriteBytes((lower / "linked.cat").string(), old_);
        fs::create_hard_link(lower / "linked.cat", lower / "game-copy.cat");
      },
      "index=on");
  if (!volume.Unavailable().empty()) {
    GTEST_SKIP() << volume.Unavailable();
  }
  const std::string linked = (volume.Path() / "linked.cat").string();
  EXPECT_EQ(RunProcess({converter, "--dry-run", donor_, linked}).Out,
            linked + ": would be saved in place\n");
  EXPECT_EQ(RunProcess({converter, donor_, linked}).Out, linked + ": saved in place\n");
  EXPECT_EQ(ReadBytes(linked), converted_);
  EXPECT_EQ(ReadBytes((volume.Path() / "game-copy.cat").string()), converted_);
}

}  // namespace
