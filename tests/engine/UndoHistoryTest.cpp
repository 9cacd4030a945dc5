#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "SaveErrors.h"
#include "Sha256.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "UndoHistory.h"
#include "UndoStore.h"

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

// What a save replaced is kept as it was, under the breed's name and the time, so that a player
// can copy it back by hand; its record beside it tells the rest.
TEST_F(UndoHistoryTest, KeepsTheOldContentByNameAndTimeWithItsRecordBeside) {
  const std::string target = folder_.Write("tabby ü.cat", ToBytes("converted"));
  const TBytes old = BreedBytes(4, "old body", 4);
  const TUndoRecord kept = KeepForUndo(ukConversion, target, old, ToBytes("converted"));

  const std::vector<std::string> names = Kept();
  ASSERT_EQ(names.size(), 2u);
  const std::regex stem("tabby ü\\.cat \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.undo");
  EXPECT_TRUE(std::regex_match(names[0], stem)) << names[0];
  EXPECT_EQ(names[1], names[0] + ".record");
  EXPECT_EQ(ReadBytes((state_.Quillbrand() / fs::u8path(names[0])).string()), old);
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, kept.Path);
  EXPECT_EQ(records[0].Kept, kept.Kept);
  EXPECT_EQ(records[0].Kind, ukConversion);
  EXPECT_EQ(records[0].Target, target);
  EXPECT_EQ(records[0].Written, Sha256(ToBytes("converted")));
  EXPECT_EQ(KeptContent(records[0]), std::optional<std::vector<std::uint8_t>>(old));

  // A second save of the same file within the second takes a name of its own, and is newer.
  const TUndoRecord second = KeepForUndo(ukUndo, target, ToBytes("converted"), old);
  EXPECT_NE(second.Kept, kept.Kept);
  ASSERT_EQ(UndoRecords().size(), 2u);
  EXPECT_EQ(UndoRecords()[0].Path, second.Path);
  EXPECT_EQ(UndoRecords()[0].Kind, ukUndo);

  ForgetUndoRecord(second);
  EXPECT_EQ(Kept().size(), 2u);

  // Nothing in the folder is a breed to load; the breed itself is one.
  EXPECT_TRUE(IsKeptForUndo(kept.Kept));
  EXPECT_TRUE(IsKeptForUndo(kept.Path));
  EXPECT_FALSE(IsKeptForUndo(target));
}

TEST_F(UndoHistoryTest, OnlyWholeRecordsWithTheirContentAreTaken) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  const TUndoRecord whole =
      KeepForUndo(ukConversion, target, ToBytes("old content"), ToBytes("new"));
  const TBytes bytes = ReadBytes(whole.Path);
  const fs::path folder = state_.Quillbrand();
  // A record cut short anywhere, one longer, one named as a file being written, or a record whose
  // content is gone or of another size.
  for (const std::size_t length : {std::size_t{0}, std::size_t{10}, bytes.size() - 1}) {
    const std::string name = "cut " + std::to_string(length) + ".undo";
    WriteBytes((folder / name).string(), ToBytes("old content"));
    WriteBytes((folder / (name + ".record")).string(),
               TBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
  }
  TBytes longer = bytes;
  longer.push_back('x');
  WriteBytes((folder / "longer.undo.record").string(), longer);
  WriteBytes((folder / ".1-t.dog.undo.record.part").string(), bytes);
  const TUndoRecord gone = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  fs::remove(fs::u8path(gone.Kept));
  const TUndoRecord shorter = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  WriteBytes(shorter.Kept, ToBytes("ol"));
  std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Path, whole.Path);

  // Content changed since, of the same size, is no way back either.
  WriteBytes(whole.Kept, ToBytes("OLD CONTENT"));
  EXPECT_EQ(KeptContent(UndoRecords().at(0)), std::nullopt);
  EXPECT_EQ(PlanUndo().Chance, ucNothing);
}

TEST_F(UndoHistoryTest, PruneKeepsTheNewestSavesAndNoneOlderThanItsDays) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  std::vector<TUndoRecord> made;
  for (std::size_t i = 0; i < UndoKeptSaves + 2; ++i) {
    made.push_back(KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new")));
  }
  // What a killed save left half-written goes once it is a day old.
  const fs::path part = state_.Quillbrand() / ".1-t.dog 2026-01-01 00-00-00.undo.part";
  const fs::path young = state_.Quillbrand() / ".2-t.dog 2026-01-01 00-00-00.undo.part";
  WriteBytes(part.string(), ToBytes("o"));
  WriteBytes(young.string(), ToBytes("o"));
  fs::last_write_time(part, fs::file_time_type::clock::now() - std::chrono::hours(25));
  PruneUndoRecords();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_TRUE(fs::exists(young));
  fs::remove(young);
  std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), UndoKeptSaves);
  EXPECT_EQ(records[0].Path, made.back().Path);
  for (const std::size_t gone : {std::size_t{0}, std::size_t{1}}) {
    EXPECT_FALSE(fs::exists(fs::u8path(made[gone].Path)));
    EXPECT_FALSE(fs::exists(fs::u8path(made[gone].Kept)));
  }
  EXPECT_EQ(Kept().size(), 2 * UndoKeptSaves);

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
  EXPECT_EQ(records[0].Path, made.back().Path);
  EXPECT_EQ(Kept().size(), 2u);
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
  // A file that is gone is said as gone, not as written by another program.
  fs::remove(fs::u8path(target));
  const TUndoPlan gone = PlanUndo();
  EXPECT_EQ(gone.Chance, ucUnreadable);
  EXPECT_EQ(gone.ErrorCode, ioErrorFileNotFound);
  try {
    UndoConversion(*plan.Record);
    ADD_FAILURE() << "undone without its file";
  } catch (const ESaveTargetChanged&) {
    ADD_FAILURE() << "said changed by another program";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode, ioErrorFileNotFound);
  }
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
  EXPECT_EQ(KeptContent(records[0]), std::optional<std::vector<std::uint8_t>>(converted));
  EXPECT_EQ(records[1].Path, plan.Record->Path);
  EXPECT_EQ(PlanUndo().Chance, ucNothing);
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"t.dog"});
}

// A conversion never changes a file's length: a record whose kept content is of another length
// than the file is no conversion's, and nothing is written from it.
TEST_F(UndoHistoryTest, RecordOfAnotherLengthThanTheFileIsNeverUndone) {
  const TBytes mine = ToBytes("my own file");
  const std::string target = folder_.Write("notes.txt", mine);
  KeepForUndo(ukConversion, target, ToBytes("something far longer than the file"), mine);
  const TUndoPlan plan = PlanUndo();
  EXPECT_NE(plan.Chance, ucUndo);
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_THROW(UndoConversion(records[0]), ESaveTargetChanged);
  EXPECT_EQ(ReadBytes(target), mine);
}

// A breed's name may start as the files being written do: its record is taken like any other, and
// the undo is of that breed, not of an earlier conversion.
TEST_F(UndoHistoryTest, BreedWhoseNameStartsWithADotOrATildeIsUndone) {
  const std::string earlier = folder_.Write("tabby.cat", ToBytes("new"));
  KeepForUndo(ukConversion, earlier, ToBytes("old"), ToBytes("new"));
  for (const std::string name : {".hidden.cat", "~tmp.cat", ".1-t.dog"}) {
    SCOPED_TRACE(name);
    const std::string target = folder_.Write(name, ToBytes("NEW"));
    const TUndoRecord record = KeepForUndo(ukConversion, target, ToBytes("OLD"), ToBytes("NEW"));
    const TUndoPlan plan = PlanUndo();
    ASSERT_EQ(plan.Chance, ucUndo);
    EXPECT_EQ(plan.Record->Target, target);
    UndoConversion(*plan.Record);
    EXPECT_EQ(ReadBytes(target), ToBytes("OLD"));
    EXPECT_EQ(ReadBytes(earlier), ToBytes("new"));
    EXPECT_EQ(UndoRecords().at(1).Path, record.Path);
  }
}

// What a killed save left goes once it is a day old, also a kept content whose record was never
// written; the records and their content stay, whatever their breed's name.
TEST_F(UndoHistoryTest, PruneTakesLeftoversByTheirEndingAlone) {
  const std::string target = folder_.Write(".t.dog", ToBytes("new"));
  const TUndoRecord record = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  const fs::path folder = state_.Quillbrand();
  const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(25);
  for (const fs::path& path : {fs::u8path(record.Path), fs::u8path(record.Kept)}) {
    fs::last_write_time(path, dayAgo);
  }
  const fs::path part = folder / ".1-x.dog 2026-01-01 00-00-00.undo.part";
  const fs::path alone = folder / "x.dog 2026-01-01 00-00-00.undo";
  const fs::path young = folder / "y.dog 2026-01-01 00-00-00.undo";
  for (const fs::path& path : {part, alone, young}) {
    WriteBytes(path.string(), ToBytes("o"));
  }
  fs::last_write_time(part, dayAgo);
  fs::last_write_time(alone, dayAgo);
  PruneUndoRecords();
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(alone));
  EXPECT_TRUE(fs::exists(young));
  EXPECT_TRUE(fs::exists(fs::u8path(record.Path)));
  EXPECT_TRUE(fs::exists(fs::u8path(record.Kept)));
}

// A link to a kept file, of either kind and from anywhere, reaches what the undo keeps: it is
// refused as the kept file itself is.
TEST_F(UndoHistoryTest, LinksToKeptFilesAreKeptForUndo) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  const TUndoRecord record = KeepForUndo(ukConversion, target, ToBytes("old"), ToBytes("new"));
  for (const std::string& path : {record.Kept, record.Path}) {
    SCOPED_TRACE(path);
    const fs::path name = fs::u8path(FileNameOf(path));
    const fs::path hard = folder_.Path() / ("hard " + name.string());
    fs::create_hard_link(fs::u8path(path), hard);
    EXPECT_TRUE(IsKeptForUndo(hard.string()));
    const fs::path symbolic = folder_.Path() / ("symbolic " + name.string());
    std::error_code error;
    fs::create_symlink(fs::u8path(path), symbolic, error);
    if (!error) {
      EXPECT_TRUE(IsKeptForUndo(symbolic.string()));
    }
  }
  EXPECT_FALSE(IsKeptForUndo(target));
  EXPECT_FALSE(IsKeptForUndo((folder_.Path() / "missing.dog").string()));
}

// A kept content is at most what a store holds: a record of a larger one is none to take, so the
// undo never reads more than a breed.
TEST_F(UndoHistoryTest, KeptContentLargerThanAStoreIsNotTaken) {
  const std::string target = folder_.Write("t.dog", ToBytes("new"));
  const std::size_t store = 2'000'000;
  KeepForUndo(ukConversion, target, TBytes(store + 1, 'x'), ToBytes("new"));
  EXPECT_TRUE(UndoRecords().empty());
  EXPECT_EQ(PlanUndo().Chance, ucNothing);
  const TUndoRecord largest = KeepForUndo(ukConversion, target, TBytes(store, 'x'), ToBytes("new"));
  ASSERT_EQ(UndoRecords().size(), 1u);
  EXPECT_EQ(UndoRecords()[0].Path, largest.Path);
}

// The clock does not decide which conversion is the last: a clock set back since (or forward
// before) leaves the order of the saves as they were made, and the newest save is never pruned
// for its age.
TEST_F(UndoHistoryTest, TheLastConversionIsTheLastMadeWhateverTheClockSaid) {
  const std::string first = folder_.Write("first.dog", ToBytes("new"));
  const std::string last = folder_.Write("last.dog", ToBytes("NEW"));
  const TUndoRecord earlier = KeepForUndo(ukConversion, first, ToBytes("old"), ToBytes("new"));
  const TUndoRecord later = KeepForUndo(ukConversion, last, ToBytes("OLD"), ToBytes("NEW"));
  // As a clock set back by more than the kept days leaves it.
  const std::string back =
      std::to_string(earlier.SavedAt - std::int64_t{UndoKeptDays + 1} * 24 * 3600 * 1'000'000'000);
  ASSERT_EQ(back.size(), 19u);
  const auto setBack = [&](const std::string& path) {
    TBytes bytes = ReadBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("\nsaved ") + 7;
    std::copy(back.begin(), back.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    WriteBytes(path, bytes);
  };
  setBack(later.Path);

  ASSERT_EQ(UndoRecords().size(), 2u);
  EXPECT_EQ(UndoRecords()[0].Path, later.Path);
  EXPECT_EQ(PlanUndo().Record->Target, last);
  PruneUndoRecords();
  EXPECT_TRUE(fs::exists(fs::u8path(later.Path)));
  EXPECT_TRUE(fs::exists(fs::u8path(later.Kept)));
  // A save made after it is newer still, whatever the clock says now.
  const TUndoRecord next = KeepForUndo(ukConversion, first, ToBytes("old"), ToBytes("new"));
  EXPECT_EQ(UndoRecords().at(0).Path, next.Path);
  EXPECT_EQ(UndoRecords().at(1).Path, later.Path);

  // Undone, the newest conversion stays beside its undo, also when both are old by the clock.
  WriteBytes(first, ToBytes("new"));
  UndoConversion(next);
  const std::vector<TUndoRecord> records = UndoRecords();
  ASSERT_EQ(records.at(0).Kind, ukUndo);
  setBack(records[0].Path);
  setBack(next.Path);
  PruneUndoRecords();
  EXPECT_TRUE(fs::exists(fs::u8path(records[0].Path)));
  EXPECT_TRUE(fs::exists(fs::u8path(next.Path)));
  EXPECT_TRUE(fs::exists(fs::u8path(next.Kept)));
}

}  // namespace
