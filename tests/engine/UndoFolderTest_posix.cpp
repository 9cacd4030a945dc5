#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "StateFolder.h"
#include "TempFolder.h"
#include "UndoHistory.h"

namespace fs = std::filesystem;

namespace {

// The window run by an administrator with a user's folders keeps nothing there: a state folder
// whose nearest existing part is another user's is passed over for the next, the saver's own.
TEST(UndoFolderTest, StateFolderOfAnotherUserIsPassedOver) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a folder to another user";
  }
  const TStateFolder state;
  const TTempFolder home;
  const fs::path others = home.Path() / "others";
  fs::create_directory(others);
  ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
  const std::string savedHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_STATE_HOME", (others / "state").c_str(), 1);
  setenv("HOME", home.Path().c_str(), 1);
  EXPECT_EQ(UndoFolder(), (home.Path() / ".local" / "state" / "quillbrand").string());

  const std::string target = home.Write("t.dog", ToBytes("new"));
  const TUndoRecord record = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  EXPECT_EQ(fs::path(record.Kept).parent_path(), home.Path() / ".local" / "state" / "quillbrand");
  EXPECT_FALSE(fs::exists(others / "state"));
  setenv("HOME", savedHome.c_str(), 1);
}

// A record is taken only where it, its kept content and their folder are the user's alone: one
// that another user could have written would let them choose what the undo writes, and where.
TEST(UndoFolderTest, RecordsThatOthersCouldHaveWrittenAreNotTaken) {
  const TStateFolder state;
  const TTempFolder folder;
  const std::string target = folder.Write("t.dog", ToBytes("new"));
  const TUndoRecord record = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  ASSERT_EQ(UndoRecords().size(), 1u);
  const std::string folderPath = state.Quillbrand().string();
  const struct {
    std::string path;
    mode_t mode;
  } cases[] = {
      {record.Path, 0620}, {record.Path, 0602}, {record.Kept, 0660},
      {record.Kept, 0606}, {folderPath, 0770},  {folderPath, 0707},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.mode));
    struct stat before {};
    ASSERT_EQ(stat(c.path.c_str(), &before), 0);
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    EXPECT_TRUE(UndoRecords().empty());
    EXPECT_EQ(PlanUndo().Chance, ucNothing);
    ASSERT_EQ(chmod(c.path.c_str(), before.st_mode & 07777), 0);
  }
  // Nothing is kept in a folder that others may write: the conversion is not made.
  ASSERT_EQ(chmod(folderPath.c_str(), 0777), 0);
  EXPECT_THROW(KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new")), EUndoNotKept);
  EXPECT_EQ(NamesIn(state.Quillbrand()).size(), 2u);
  ASSERT_EQ(chmod(folderPath.c_str(), 0700), 0);
  EXPECT_EQ(UndoRecords().size(), 1u);

  // (A folder of another user's is passed over for the next, as above.)
  if (geteuid() == 0) {
    for (const std::string& path : {record.Path, record.Kept}) {
      SCOPED_TRACE(path);
      ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0);
      EXPECT_TRUE(UndoRecords().empty());
      ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
    }
    EXPECT_EQ(UndoRecords().size(), 1u);
  }
}

}  // namespace
