#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "SaveErrors.h"
#include "Sha256.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "UndoHistory.h"

namespace fs = std::filesystem;

namespace {

TEST(Sha256Test, GivesTheStandardsDigests) {
  const struct {
    std::string input;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(HexOf(Sha256(ToBytes(c.input))), c.digest);
  }
}

class UndoHistoryTest : public testing::Test {
 protected:
  // The names in the folder of the records.
  std::vector<std::string> Kept() const {
    return fs::exists(state_.Quillbrand()) ? NamesIn(state_.Quillbrand())
                                           : std::vector<std::string>{};
  }

  TStateFolder state_;
  TTempFolder folder_;
};

TEST_F(UndoHistoryTest, RecordKeepsTheTargetByNameAndTimeAndReadsBackWhole) {
  const std::string target = folder_.Write("tabby ü.cat", ToBytes("converted"));
  const TBytes old = BreedBytes(4, "old body", 4);
  const std::string path = KeepForUndo(ukConversion, target, old, ToBytes("converted"));

  const std::vector<std::string> names = Kept();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      names[0], std::regex("tabby ü\\.cat \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.undo")))
      << names[0];
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, path);
  EXPECT_EQ(records[0].Kind, ukConversion);
  EXPECT_EQ(records[0].Target, target);
  EXPECT_EQ(records[0].Written, Sha256(ToBytes("converted")));
  EXPECT_EQ(KeptContent(records[0]), old);

  // A second save of the same file within the second takes a name of its own, and is newer.
  const std::string second = KeepForUndo(ukUndo, target, ToBytes("converted"), old);
  EXPECT_NE(second, path);
  ASSERT_EQ(UndoRecords().size(), 2u);
  EXPECT_EQ(UndoRecords()[0].Path, second);
  EXPECT_EQ(UndoRecords()[0].Kind, ukUndo);
}

TEST_F(UndoHistoryTest, OnlyWholeRecordsAreTaken) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  const std::string whole =
      KeepForUndo(ukConversion, target, ToBytes("old content"), ToBytes("new"));
  const TBytes bytes = ReadBytes(whole);
  const fs::path folder = state_.Quillbrand();
  // Cut short anywhere, named as a record or as one being written, or no record at all.
  for (const std::size_t length : {std::size_t{0}, std::size_t{10}, bytes.size() - 1}) {
    WriteBytes((folder / ("cut " + std::to_string(length) + ".undo")).string(),
               TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  TBytes longer = bytes;
  longer.push_back('x');
  WriteBytes((folder / "longer.undo").string(), longer);
  WriteBytes((folder / ".1-t.dog.undo.part").string(), bytes);
  WriteBytes((folder / "t.dog copy.cat").string(), bytes);
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, whole);
}

TEST_F(UndoHistoryTest, PruneKeepsTheNewestSavesAndNoneOlderThanItsDays) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < UndoKeptSaves + 2; ++i) {
    paths.push_back(KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new")));
  }
  PruneUndoRecords();
  std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), UndoKeptSaves);
  EXPECT_EQ(records[0].Path, paths.back());
  EXPECT_FALSE(fs::exists(fs::u8path(paths[0])));
  EXPECT_FALSE(fs::exists(fs::u8path(paths[1])));

  // Records saved longer ago than the days go, but for the newest.
  for (const TUndoRecord& record : records) {
    TBytes bytes = ReadBytes(record.Path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("\nsaved ") + 7;
    const std::string old =
        std::to_string(record.SavedAt - std::int64_t{UndoKeptDays + 1} * 24 * 3600 * 1'000'000'000);
    ASSERT_EQ(old.size(), 19u);
    std::copy(old.begin(), old.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    WriteBytes(record.Path, bytes);
  }
  PruneUndoRecords();
  records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, paths.back());
}

TEST_F(UndoHistoryTest, UndoGivesBackTheOldContentOnlyOverWhatTheConversionWrote) {
  const TBytes old = BreedBytes(5, "old", 5);
  const TBytes converted = BreedBytes(5, "new", 5);
  const std::string target = folder_.Write("t.dog", converted);
  EXPECT_EQ(PlanUndo().Chance, ucNothing);
  KeepForUndo(ukConversion, target, old, converted);

  // Another program's write is left alone.
  WriteBytes(target, BreedBytes(5, "own", 5));
  TUndoPlan plan = PlanUndo();
  ASSERT_EQ(plan.Chance, ucChanged);
  EXPECT_THROW(UndoConversion(*plan.Record), ESaveTargetChanged);
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "own", 5));
  fs::remove(fs::u8path(target));
  EXPECT_EQ(PlanUndo().Chance, ucChanged);
  EXPECT_THROW(UndoConversion(*plan.Record), ESaveTargetChanged);
  EXPECT_FALSE(fs::exists(fs::u8path(target)));
  EXPECT_EQ(UndoRecords().size(), 1u);

  WriteBytes(target, converted);
  plan = PlanUndo();
  ASSERT_EQ(plan.Chance, ucUndo);
  UndoConversion(*plan.Record);
  EXPECT_EQ(ReadBytes(target), old);
  // The undo kept what it replaced, and the conversion's own record stays.
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Kind, ukUndo);
  EXPECT_EQ(KeptContent(records[0]), converted);
  EXPECT_EQ(records[1].Path, plan.Record->Path);
  EXPECT_EQ(PlanUndo().Chance, ucNothing);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"t.dog"});
}

}  // namespace
