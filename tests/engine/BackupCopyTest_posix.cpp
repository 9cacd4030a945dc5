#include <gtest/gtest.h>

#include <sys/stat.h>

#include "BackupCopy.h"
#include "TempFolder.h"

// Backups as a POSIX system keeps them.
namespace {

// A backup keeps the file's permissions but never its set-user, set-group or sticky bits: a copy
// of a program that runs as its owner is no program to run.
TEST(BackupCopyPosixTest, BackupKeepsThePermissionsWithoutSetIdBits) {
  const TTempFolder folder;
  const std::string path = folder.Write("t.cat", ToBytes("old"));
  const mode_t modes[] = {0644, 0600, 04755, 02755, 06750, 01644};
  for (const mode_t mode : modes) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const std::string backup = MakeBackup(path, {path + "~", false}, ToBytes("old"));
    struct stat made {};
    ASSERT_EQ(stat(backup.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, mode & 0777) << std::oct << mode;
    EXPECT_EQ(ReadBytes(backup), ToBytes("old"));
  }
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"t.cat", "t.cat~"}));
}

}  // namespace
