/*
 * Tests copying a region located in each of two loaded breed files from the first store into the
 * second, and checks that every refusal leaves the second store as loaded. Each test writes its
 * files to a temporary folder and loads them through Load. Load also locates each file's region.
 * The test then calls TransferRegion and checks the second store's bytes, what SaveBreedFile
 * writes and the loaded bytes the store keeps for the parts its changes replaced.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "BreedLoader.h"
#include "BreedSave.h"
#include "InOutError.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"
#include "TempFolder.h"

namespace {

class RegionTransferTest : public testing::Test {
 protected:
  // Writes both files before loading either. Each store's region bounds are found right after that
  // store loads, and LocateRegion also reads the shared state.
  void Load(const TBytes& file1, const TBytes& file2) {
    path1_ = folder_.Write("file1.cat", file1);
    path2_ = folder_.Write("file2.cat", file2);
    LoadBreedFile(path1_, state_->Store1, nullptr);
    // The tests treat Start as 1-based and End as inclusive. The region's offset is Start - 1 and
    // its length is End - Start + 1.
    std::tie(state_->Start1, state_->End1) = LocateRegion(*state_, state_->Store1);
    LoadBreedFile(path2_, state_->Store2, nullptr);
    std::tie(state_->Start2, state_->End2) = LocateRegion(*state_, state_->Store2);
  }
  // Copies only the first Length bytes, because the store's buffer can hold bytes past Length.
  TBytes Store2Bytes() const {
    return TBytes(state_->Store2.Bytes.begin(),
                  state_->Store2.Bytes.begin() + state_->Store2.Length);
  }

  TTempFolder folder_;
  // Held by pointer so that RefusalsChangeNothing can start each case from a fresh state.
  std::unique_ptr<TConverterState> state_ = std::make_unique<TConverterState>();
  std::string path1_, path2_;
};

TEST_F(RegionTransferTest, CopiesBetweenDifferentOffsets) {
  const std::string body1(494, 'a');
  const std::string body2(494, 'b');
  const TBytes file1 = BreedBytes(99, body1, 300, '1');
  const TBytes file2 = BreedBytes(139, body2, 77, '2');
  Load(file1, file2);
  // After 99 bytes before the region, its 1-based start is 100.
  ASSERT_EQ(state_->Start1, 100);
  ASSERT_EQ(state_->Start2, 140);
  // A 494-byte body gives End - Start of 496, an inclusive length of 497, so three bytes frame the
  // body.
  ASSERT_EQ(state_->End1 - state_->Start1, 496);

  ASSERT_EQ(TransferRegion(*state_), trCopied);
  // The spans are equal although the offsets differ (100 against 140), so file 2 keeps its own
  // framing and takes file 1's body.
  const TBytes expected = BreedBytes(139, body1, 77, '2');
  EXPECT_EQ(Store2Bytes(), expected);
  SaveBreedFile(path2_, state_->Store2);
  EXPECT_EQ(ReadBytes(path2_), expected);
  // The source file is left as it was, and no other file is left in the folder.
  EXPECT_EQ(ReadBytes(path1_), file1);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"file1.cat", "file2.cat"}));
}

TEST_F(RegionTransferTest, IdenticalFilesStayUnchanged) {
  const TBytes file = BreedBytes(10, "same body", 10);
  Load(file, file);
  ASSERT_EQ(TransferRegion(*state_), trCopied);
  // A second copy of identical regions still reports trCopied and changes nothing.
  ASSERT_EQ(TransferRegion(*state_), trCopied);
  SaveBreedFile(path2_, state_->Store2);
  EXPECT_EQ(ReadBytes(path2_), file);
}

TEST_F(RegionTransferTest, RefusalsChangeNothing) {
  struct {
    const char* name;
    TBytes file1, file2;
    TTransferResult result;
  } const cases[] = {
      {"spans differ by one", BreedBytes(5, "abcd", 5), BreedBytes(5, "abc", 6), trLengthMismatch},
      {"file 1 has no start", ToBytes("no region talk about me"), BreedBytes(0, "", 0),
       trNoRegion1},
      {"file 1 has no end", ToBytes("; no end"), BreedBytes(0, "", 0), trNoRegion1},
      {"file 2 has no start", BreedBytes(0, "", 0), ToBytes("talk about me"), trNoRegion2},
      {"file 2 has no end", BreedBytes(3, "", 3), ToBytes("xx; talk about"), trNoRegion2},
      // Both spans are 1 here, yet neither region exists: nothing beyond the data is copied.
      {"neither has a start", ToBytes("abc"), ToBytes("defgh"), trNoRegion1},
      {"both empty", TBytes{}, TBytes{}, trNoRegion1},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so nothing from an earlier case's stores carries over.
    state_ = std::make_unique<TConverterState>();
    Load(c.file1, c.file2);
    // What an earlier, longer load might have left beyond file 1's bytes.
    state_->Store1.At(state_->Store1.Length + 1) = 0xEE;
    state_->Store1.At(state_->Store1.Length + 2) = 0xEE;
    // Store 1 has 0xEE just past its length. Store 2 must stay zero there, which shows the
    // transfer reads nothing beyond store 1's data.
    EXPECT_EQ(TransferRegion(*state_), c.result) << c.name;
    EXPECT_EQ(Store2Bytes(), c.file2) << c.name;
    EXPECT_EQ(state_->Store2.At(state_->Store2.Length + 1), 0) << c.name;
    EXPECT_EQ(state_->Store2.At(state_->Store2.Length + 2), 0) << c.name;
  }
}

TEST_F(RegionTransferTest, MismatchTextGivesBothLengths) {
  Load(BreedBytes(5, "abcd", 5), BreedBytes(5, "abc", 6));
  const TTransferResult result = TransferRegion(*state_);
  EXPECT_EQ(
      TransferRefusalText(result, *state_, "donor.cat", "target.cat"),
      "The regions differ in length: donor.cat has 7 bytes, target.cat has 6 bytes, so nothing "
      "was converted.");
  // The refusal text for file 2 uses the second label it is given.
  EXPECT_EQ(TransferRefusalText(trNoRegion2, *state_, "File 1", "File 2"),
            "File 2 has no region from \"; \" to \"talk about me\", so nothing was converted.");
}

TEST_F(RegionTransferTest, NeverCopiesFromAHalfLoadedStore) {
  Load(BreedBytes(0, "abc", 0), BreedBytes(0, "xyz", 0));
  // Store 1's partial load is reported first, and store 2 is checked only when store 1 is
  // complete.
  state_->Store1.Partial = true;
  EXPECT_EQ(TransferRegion(*state_), trPartialLoad1);
  state_->Store1.Partial = false;
  state_->Store2.Partial = true;
  EXPECT_EQ(TransferRegion(*state_), trPartialLoad2);
  EXPECT_EQ(Store2Bytes(), BreedBytes(0, "xyz", 0));
  // The next complete load makes the store usable again.
  LoadBreedFile(path2_, state_->Store2, nullptr);
  EXPECT_EQ(TransferRegion(*state_), trCopied);
}

// The store keeps the bytes of the file as loaded that its changes replaced, however the changes
// overlap, so that a save can compare the file with what was loaded.
TEST_F(RegionTransferTest, KeepsTheLoadedBytesThatItsChangesReplace) {
  const TBytes file2 = BreedBytes(20, std::string(30, 'b'), 20, '2');
  Load(BreedBytes(5, std::string(30, 'a'), 5, '1'), file2);
  ASSERT_EQ(TransferRegion(*state_), trCopied);
  ASSERT_EQ(TransferRegion(*state_), trCopied);
  // Its last byte falls on the region's first, which is known by the region's digest already.
  ReplaceBytes(state_->Store2, state_->Start2 - 2, ToBytes("xyz"));
  // Position size - 1 is offset size - 2, so "!!" covers the last two bytes.
  ReplaceBytes(state_->Store2, static_cast<TBytePosition>(file2.size()) - 1, ToBytes("!!"));
  const TBreedStore& store = state_->Store2;
  // Replacing bytes leaves the length as loaded unchanged.
  EXPECT_EQ(store.LoadedLength, static_cast<TBytePosition>(file2.size()));
  // The parts replaced, each known by the digest of its bytes as loaded: the two bytes before the
  // region, the region, and the end.
  const auto part = [&](std::size_t offset, std::size_t length) {
    return std::tuple(std::uint64_t{offset}, std::uint64_t{length},
                      DigestOf(std::span(file2).subspan(offset, length)));
  };
  std::vector<std::tuple<std::uint64_t, std::uint64_t, TContentDigest>> parts;
  for (const TDigestedPart& each : store.Replaced) {
    parts.emplace_back(each.Offset, each.Length, each.Digest);
  }
  const auto region = static_cast<std::size_t>(state_->Start2 - 1);
  const auto regionLength = static_cast<std::size_t>(state_->End2 - state_->Start2 + 1);
  // The region byte that "xyz" overwrote is recorded once, inside the region's part and not in a
  // separate part of its own.
  EXPECT_EQ(parts, (std::vector{part(region - 2, 2), part(region, regionLength),
                                part(file2.size() - 2, 2)}));
  EXPECT_EQ(SaveBreedFile(path2_, store), smReplace);
  EXPECT_EQ(ReadBytes(path2_), Store2Bytes());

  // A fresh load starts a store with no replaced parts.
  LoadBreedFile(path2_, state_->Store2, nullptr);
  EXPECT_TRUE(state_->Store2.Replaced.empty());
}

TEST_F(RegionTransferTest, SavingAnEmptyStoreLeavesAnEmptyFile) {
  Load(TBytes{}, ToBytes("old content"));
  // Zeroing Length empties the store. Saving it must truncate the existing file and also create an
  // empty new file.
  state_->Store2.Length = 0;
  SaveBreedFile(path2_, state_->Store2);
  EXPECT_TRUE(ReadBytes(path2_).empty());
  const std::string fresh = folder_.File("fresh.cat");
  SaveBreedFile(fresh, state_->Store2);
  EXPECT_TRUE(ReadBytes(fresh).empty());
}

}  // namespace
