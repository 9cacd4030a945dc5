#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "ImportHook_win32.h"
#include "RaisedCode.h"
#include "SaveSteps_win32.h"
#include "TempFolder.h"
#include "WideText.h"

// Backups as Windows keeps them.
namespace {

namespace fs = std::filesystem;

// A simple backup replaces an older one of its name, which Windows refuses where that one is
// read-only (wine replaces it all the same): the dry run refuses it, and makes nothing.
TEST(BackupCopyWin32Test, ReadOnlyOlderBackupIsRefusedByTheDryRun) {
  const TTempFolder folder;
  const std::string path = folder.Write("t.cat", ToBytes("old"));
  const std::string older = folder.Write("t.cat~", ToBytes("older"));
  const fs::path olderPath = folder.Path() / "t.cat~";
  ASSERT_TRUE(SetFileAttributesW(olderPath.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(CodeOf([&] { CheckBackup(path, {older, false}); }), ERROR_ACCESS_DENIED);
  // A numbered backup takes a name of its own.
  EXPECT_EQ(CodeOf([&] { CheckBackup(path, {path + ".~1~", true}); }), 0);
  EXPECT_EQ(ReadBytes(older), ToBytes("older"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"t.cat", "t.cat~"}));
  SetFileAttributesW(olderPath.c_str(), FILE_ATTRIBUTE_NORMAL);
}

using TMoveFileExW = decltype(&MoveFileExW);
TMoveFileExW realMoveFile = nullptr;
std::vector<std::string>* calls = nullptr;

BOOL WINAPI RecordedMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const BOOL moved = realMoveFile(from, to, flags);
  if (moved && IsNewFile(from)) {
    calls->push_back("named");
  }
  return moved;
}

// The backup's content is flushed to the disk before the file takes the backup's name (by a
// move, or a rename through its handle): a power cut after that leaves no name of a backup that
// holds nothing.
TEST(BackupCopyWin32Test, BackupIsFlushedBeforeItTakesItsName) {
  const TTempFolder folder;
  const std::string path = folder.Write("t.cat", ToBytes("old"));
  std::vector<std::string> seen;
  calls = &seen;
  const TImportHook move("MoveFileExW", reinterpret_cast<void*>(RecordedMove));
  realMoveFile = reinterpret_cast<TMoveFileExW>(move.Original());
  HANDLE written = nullptr;
  {
    const TSaveSteps steps({folder.Path()}, [&](const TSaveStep& step) {
      if (!IsNewFile(step.path) || !step.succeeded) {
        return;
      }
      if (step.call == "WriteFile") {
        written = step.handle;
      }
      if (step.call == "SetFileInformationByHandle/rename") {
        seen.push_back("named");
      } else {
        const bool ofWritten = written != nullptr && step.handle == written;
        seen.push_back(step.call + (ofWritten ? " of the written file" : ""));
      }
    });
    EXPECT_EQ(MakeBackup(path, {path + "~", false}, ToBytes("old")), path + "~");
  }
  EXPECT_EQ(ReadBytes(path + "~"), ToBytes("old"));
  const auto at = [&](const std::string& call) {
    return std::find(seen.begin(), seen.end(), call) - seen.begin();
  };
  const auto end = static_cast<std::ptrdiff_t>(seen.size());
  ASSERT_LT(at("WriteFile of the written file"), end);
  ASSERT_LT(at("named"), end);
  EXPECT_LT(at("WriteFile of the written file"), at("FlushFileBuffers of the written file"));
  EXPECT_LT(at("FlushFileBuffers of the written file"), at("named"));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"t.cat", "t.cat~"}));
}

}  // namespace
