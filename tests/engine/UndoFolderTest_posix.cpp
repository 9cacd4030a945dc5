#include <gtest/gtest.h>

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

}  // namespace
