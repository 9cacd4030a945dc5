#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "SyscallTrace.h"
#include "TempFolder.h"

// The window's save, stopped or killed while it runs, in a program of its own on the offscreen
// platform.
namespace {

class WindowSaveTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = StraceUnavailable(); !why.empty()) {
      GTEST_SKIP() << why;
    }
    if (!UnnamedFilesIn(folder_.Path())) {
      GTEST_SKIP() << "the test folder's file system has no unnamed files (O_TMPFILE)";
    }
  }

  // Each run keeps file 2's old content under the same name, so that every run makes the same
  // calls.
  void ForgetKept() const { std::filesystem::remove_all(state_.Path() / "quillbrand"); }

  TTempFolder folder_;
  const std::string file1_ = folder_.Write("file1.cat", BreedBytes(3, "donor!", 4));
  const std::string file2_ = folder_.File("file2.cat");
  const TBytes old_ = BreedBytes(5, "target", 2);
  const TBytes converted_ = BreedBytes(5, "donor!", 2);
  const std::vector<std::string> command_{QUILLBRAND_WINDOW_SAVE_PROBE_PATH, file1_, file2_};
  TTempFolder state_;
  const std::vector<std::string> environment_{"QT_QPA_PLATFORM=offscreen",
                                              "XDG_STATE_HOME=" + state_.Path().string()};
};

TEST_F(WindowSaveTest, KilledAtAnySystemCallOfTheSaveLeavesFile2OldOrConverted) {
  const TSaveUnderTest save{
      command_, environment_, folder_.Path().string(), file2_, old_, converted_, [&] {
        ForgetKept();
        folder_.Write("file2.cat", old_);
      }};
  ExpectNothingLeftByAnyKill(save, false);
}

TEST_F(WindowSaveTest, KilledAtAnySystemCallOfAnInPlaceSaveLeavesFile2sContentWhole) {
  const TSaveUnderTest save{
      command_, environment_, folder_.Path().string(), file2_, old_, converted_, [&] {
        ForgetKept();
        std::filesystem::remove(folder_.Path() / "game-copy.cat");
        folder_.Write("file2.cat", old_);
        std::filesystem::create_hard_link(file2_, folder_.Path() / "game-copy.cat");
      }};
  ExpectAnyKillOfAnInPlaceSaveLeavesTheContentWhole(save);
}

// A save whose folder could not be flushed has saved file 2 all the same: the window says so and
// goes on from "Load File 1", while the error box warns that the disk may not hold it yet.
TEST_F(WindowSaveTest, FailedFlushOfTheFolderShowsFile2Saved) {
  folder_.Write("file2.cat", old_);
  TTracedRun dry(command_, {}, environment_);
  ASSERT_EQ(dry.Wait(), 0);
  const std::vector<TTracedCall> calls = dry.Calls();
  int lastFlush = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].Name == "fsync") {
      lastFlush = Ordinal(calls, i);
    }
  }
  ASSERT_GE(lastFlush, 2) << "the content and the folder were not both flushed";

  folder_.Write("file2.cat", old_);
  TTracedRun failing(command_, {"-e", "inject=fsync:error=EIO:when=" + std::to_string(lastFlush)},
                     environment_);
  const int status = failing.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  EXPECT_EQ(failing.Out(),
            "error box: E/A-Fehler 31: Die Datei ist gespeichert, konnte aber nicht dauerhaft "
            "auf den Datenträger geschrieben werden.\n"
            "status: Progress: File saved. Please open Petz.\n"
            "Load File 1: enabled\n");
  EXPECT_EQ(ReadBytes(file2_), converted_);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"file1.cat", "file2.cat"}));
}

// A write in place whose flush of file 2 fails after every byte was written: file 2 reads
// converted, so the window says it is saved, while the error box names the copy that holds the
// new content too.
TEST_F(WindowSaveTest, FailedFlushAfterAWholeWriteInPlaceShowsFile2Saved) {
  const auto linkedFile2 = [&] {
    std::filesystem::remove(folder_.Path() / "game-copy.cat");
    folder_.Write("file2.cat", old_);
    std::filesystem::create_hard_link(file2_, folder_.Path() / "game-copy.cat");
  };
  linkedFile2();
  TTracedRun dry(command_, {"-y"}, environment_);
  ASSERT_EQ(dry.Wait(), 0);
  const std::vector<TTracedCall> calls = dry.Calls();
  int file2Flush = 0;
  for (std::size_t i = 0; i < calls.size() && file2Flush == 0; ++i) {
    if (calls[i].Name == "fsync" && calls[i].Text.find("file2.cat>") != std::string::npos) {
      file2Flush = Ordinal(calls, i);
    }
  }
  ASSERT_NE(file2Flush, 0) << "file 2 itself was not flushed";

  linkedFile2();
  TTracedRun failing(command_, {"-e", "inject=fsync:error=EIO:when=" + std::to_string(file2Flush)},
                     environment_);
  const int status = failing.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
  const std::string out = failing.Out();
  EXPECT_EQ(out.rfind("error box: E/A-Fehler 31: Die Datei ist geschrieben, konnte aber nicht", 0),
            0u)
      << out;
  EXPECT_NE(out.find("\nstatus: Progress: File saved. Please open Petz.\nLoad File 1: enabled\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ReadBytes(file2_), converted_);
}

// A logout or a shutdown asks the window to stop in the middle of its save: it saves first.
TEST_F(WindowSaveTest, StopRequestDuringTheSaveIsTakenOnceFile2IsSaved) {
  folder_.Write("file2.cat", old_);
  TTracedRun dry(command_, {}, environment_);
  ASSERT_EQ(dry.Wait(), 0);
  const std::vector<TTracedCall> calls = dry.Calls();
  // The flush after the save's first write.
  int flush = 0;
  bool written = false;
  for (std::size_t i = 0; i < calls.size() && flush == 0; ++i) {
    written = written ||
              (calls[i].Name == "write" && calls[i].Text.find("; donor!talk") != std::string::npos);
    if (written && calls[i].Name == "fsync") {
      flush = Ordinal(calls, i);
    }
  }
  ASSERT_NE(flush, 0) << "the save flushed nothing";

  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    folder_.Write("file2.cat", old_);
    // The flush of the new content is held long enough for the request to come in the middle.
    TTracedRun run(command_, {"-e", "inject=fsync:delay_enter=1s:when=" + std::to_string(flush)},
                   environment_);
    const bool sent =
        !WaitForNewFileOpenIn(run, folder_.Path(), {"file1.cat", "file2.cat"}).empty() &&
        kill(run.TracedPid(), signal) == 0;
    ASSERT_TRUE(sent) << "the save was not seen";
    const int status = run.Wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(ReadBytes(file2_), converted_);
    EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"file1.cat", "file2.cat"}));
  }
}

}  // namespace
