/*
 * Tests the pure naming rules for backups, with no files touched. BackupNumberIn reads the number
 * out of a ".~N~" suffix, NextBackupNumber picks the next free number, and PlaceAmong chooses
 * between a simple and a numbered backup name.
 */
#include <gtest/gtest.h>

#include "BackupCopy.h"

// The names of backups as cp gives them, apart from any folder.
namespace {

TEST(BackupNamesTest, NumberOfANumberedBackupsName) {
  // Only one or more digits between ".~" and a final "~" count, with no leading zero and not zero
  // itself. Any other text gives "".
  const std::pair<const char*, const char*> cases[] = {
      {".~1~", "1"}, {".~42~", "42"}, {".~007~", ""}, {".~0~", ""},  {".~~", ""},   {".~1", ""},
      {"~1~", ""},   {".~1a~", ""},   {".~-1~", ""},  {".~1~~", ""}, {".~ 1~", ""}, {"", ""},
  };
  for (const auto& [rest, number] : cases) {
    EXPECT_EQ(BackupNumberIn(rest), number) << rest;
  }
}

TEST(BackupNamesTest, PlaceTakesTheNextNumberOrTheSuffix) {
  const std::vector<std::string> none;
  const std::vector<std::string> some{"9", "10", "2"};
  // Numbers compare by value, not as text ("10" beats "9"), and they are not limited to a machine
  // integer: twenty-three 9s carry into 1 followed by twenty-three 0s.
  EXPECT_EQ(NextBackupNumber(none), "1");
  EXPECT_EQ(NextBackupNumber(some), "11");
  EXPECT_EQ(NextBackupNumber({"999", "1000"}), "1001");
  EXPECT_EQ(NextBackupNumber({"99999999999999999999999"}), "100000000000000000000000");

  const auto place = [](TBackupControl control, const std::vector<std::string>& numbers) {
    const TBackupPlace at = PlaceAmong("cats/a.cat", control, ".bak", numbers);
    return at.Name + (at.Numbered ? " numbered" : "");
  };
  EXPECT_EQ(place(bcSimple, some), "cats/a.cat.bak");
  EXPECT_EQ(place(bcNumbered, none), "cats/a.cat.~1~ numbered");
  // bcExisting gives a numbered name only where some numbered backup already exists.
  EXPECT_EQ(place(bcExisting, none), "cats/a.cat.bak");
  EXPECT_EQ(place(bcExisting, some), "cats/a.cat.~11~ numbered");
  EXPECT_EQ(NextNumberedPlace("a.cat", {"a.cat.~9~", true}).Name, "a.cat.~10~");
}

}  // namespace
