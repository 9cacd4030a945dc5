/*
 * Tests LoadBreedFile, which reads a file into a fixed-size store of TConverterState. It sets
 * Length and Partial and calls the given callback once it has opened the file. Refused or failed
 * loads must throw EInOutError before the callback runs and leave the store's earlier contents and
 * length as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BreedLoader.h"
#include "InOutError.h"
#include "TempFolder.h"

namespace {

// Store positions count from 1 and both ends are included, so from 1 to 10 gives the first ten
// bytes.
TBytes StoredBytes(const TBreedStore& store, TBytePosition from, TBytePosition to) {
  return TBytes(store.Bytes.begin() + (from - 1), store.Bytes.begin() + to);
}

class ChunkedLoadTest : public testing::TestWithParam<std::size_t> {};

// Sizes sit on both sides of 2000 and 4000 bytes, at zero, and at the full StoreCapacity. The
// content's pattern is seeded with the size, so each size loads different bytes.
TEST_P(ChunkedLoadTest, StoresEveryByteInOrder) {
  const TTempFolder folder;
  const TBytes content = PatternBytes(GetParam(), static_cast<std::uint32_t>(GetParam()));
  const auto state = std::make_unique<TConverterState>();
  int opened = 0;
  // The callback counts openings, and a successful load opens the file exactly once.
  LoadBreedFile(folder.Write("breed.cat", content), state->Store1, [&] { ++opened; });
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(state->Store1.Partial);
  ASSERT_EQ(state->Store1.Length, static_cast<TBytePosition>(content.size()));
  EXPECT_TRUE(std::equal(content.begin(), content.end(), state->Store1.Bytes.begin()));
  // Nothing beyond the file is written.
  EXPECT_TRUE(std::all_of(state->Store1.Bytes.begin() + static_cast<long>(content.size()),
                          state->Store1.Bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChunkedLoadTest,
                         testing::Values(0, 1, 1999, 2000, 2001, 4000, 4001, 1'999'999,
                                         StoreCapacity),
                         [](const auto& value) { return std::to_string(value.param); });

// A load does not clear the store. Past the new Length, the store still holds the earlier, longer
// file's bytes from position 11 on.
TEST(LoadBreedFile, ShorterFileKeepsTheTailOfTheLongerOne) {
  const TTempFolder folder;
  const TBytes longer = PatternBytes(5000, 7);
  const TBytes shorter = ToBytes("0123456789");
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(folder.Write("long.dog", longer), state->Store2, nullptr);
  LoadBreedFile(folder.Write("short.dog", shorter), state->Store2, nullptr);
  EXPECT_EQ(state->Store2.Length, 10);
  EXPECT_EQ(StoredBytes(state->Store2, 1, 10), shorter);
  EXPECT_EQ(StoredBytes(state->Store2, 11, 5000), TBytes(longer.begin() + 10, longer.end()));
}

// The size is checked before opening the file. So the callback never runs, and the three bytes
// loaded before stay with their length.
TEST(LoadBreedFile, RefusesAFileLargerThanAStoreBeforeReading) {
  const TTempFolder folder;
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(folder.Write("small.cat", ToBytes("abc")), state->Store1, nullptr);
  const std::string huge = folder.Write("huge.cat", TBytes(StoreCapacity + 1, ';'));
  bool opened = false;
  try {
    LoadBreedFile(huge, state->Store1, [&] { opened = true; });
    FAIL() << "a file over the limit was loaded";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.ErrorCode, ioErrorFileTooLarge);
    // The message names the limit.
    EXPECT_NE(std::string(error.what()).find("2000000"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(opened);
  EXPECT_EQ(state->Store1.Length, 3);
  EXPECT_FALSE(state->Store1.Partial);
  // Position 4, just past "abc", is still zero.
  EXPECT_EQ(state->Store1.At(4), 0);
}

TEST(LoadBreedFile, OpenFailuresLeaveTheStoreAlone) {
  const TTempFolder folder;
  const auto state = std::make_unique<TConverterState>();
  LoadBreedFile(folder.Write("kept.cat", ToBytes("kept")), state->Store1, nullptr);
  std::filesystem::create_directory(folder.Path() / "folder.cat");
  // Each path fails to open with the code shown: a missing file, a missing folder, a file used as
  // a folder, an empty path, and a folder. Every failure leaves "kept" in the store.
  const std::pair<std::string, std::int32_t> cases[] = {
      {folder.File("missing.cat"), 2},
      {folder.File("missing-folder/breed.cat"), 3},
      {folder.File("kept.cat/breed.cat"), 3},  // a file used as a folder
      {"", 3},
      {folder.File("folder.cat"), 5},
  };
  for (const auto& [path, code] : cases) {
    bool opened = false;
    try {
      LoadBreedFile(path, state->Store1, [&] { opened = true; });
      ADD_FAILURE() << path << " was loaded";
    } catch (const EInOutError& error) {
      EXPECT_EQ(error.ErrorCode, code) << path;
    }
    EXPECT_FALSE(opened) << path;
    EXPECT_EQ(state->Store1.Length, 4) << path;
    EXPECT_EQ(StoredBytes(state->Store1, 1, 4), ToBytes("kept"));
  }
}

}  // namespace
