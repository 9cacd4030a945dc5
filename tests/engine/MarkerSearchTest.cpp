#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "MarkerSearch.h"

namespace {

struct TLocateCase {
  const char* name;
  std::string content;
  TBytePosition start;
  TBytePosition end;
};

// Named in test output by its name rather than its bytes.
void PrintTo(const TLocateCase& c, std::ostream* out) {
  *out << c.name;
}

void Fill(TBreedStore& store, const std::string& content) {
  std::copy(content.begin(), content.end(), store.Bytes.begin());
  store.Length = static_cast<TBytePosition>(content.size());
}

class LocateRegionTest : public testing::TestWithParam<TLocateCase> {};

TEST_P(LocateRegionTest, GivesTheBoundsOfTheFirstRegion) {
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store1, GetParam().content);
  state->Cursor = 77;  // each search starts from scratch, whatever the cursor held
  const auto [start, end] = LocateRegion(*state, state->Store1);
  EXPECT_EQ(start, GetParam().start);
  EXPECT_EQ(end, GetParam().end);
  EXPECT_EQ(state->Cursor, end);
}

const TLocateCase locateCases[] = {
    {"BothMarkers", "ab; cdtalk about meef", 3, 7},
    {"FirstOfTwoStartMarkers", "x; a; talk about me", 2, 7},
    {"FirstOfTwoEndMarkers", "; talk about me talk about me", 1, 3},
    {"MarkersAtTheVeryEdges", "; talk about me", 1, 3},
    {"EndMarkerBeforeStartIsIgnored", "talk about me; ", 14, 16},
    {"NoEndMarker", "zz; zz", 3, 7},
    {"NoStartMarker", "talk about me", 14, 15},
    {"EmptyStore", "", 1, 2},
    {"CapitalsDoNotMatch", "; Talk About Me", 1, 16},
    {"SemicolonAndTabIsNoStart", ";\ttalk about me", 16, 17},
    {"EndMarkerCutByTheEnd", "; talk about m", 1, 15},
    {"StartMarkerCutByTheEnd", "abc;", 5, 6},
    {"DoubleSpacesDoNotMatch", "; talk  about me", 1, 17},
    {"StartMarkerInsideRegionIgnored", "; ; talk about me", 1, 5},
};

INSTANTIATE_TEST_SUITE_P(Contents, LocateRegionTest, testing::ValuesIn(locateCases),
                         [](const auto& value) { return std::string(value.param.name); });

TEST(LocateRegion, IgnoresBytesBeyondTheLoadedLength) {
  const auto state = std::make_unique<TConverterState>();
  // An earlier, longer load left the rest of both markers beyond the current length.
  Fill(state->Store2, "..; ..talk about me");
  state->Store2.Length = 16;
  EXPECT_EQ(LocateRegion(*state, state->Store2), std::make_pair(3, 17));
  state->Store2.Length = 3;
  EXPECT_EQ(LocateRegion(*state, state->Store2), std::make_pair(4, 5));
}

TEST(LocateRegion, ScansOnlyTheStoreItIsGiven) {
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store1, "; talk about me");
  Fill(state->Store2, "nothing here");
  EXPECT_EQ(LocateRegion(*state, state->Store2), std::make_pair(13, 14));
  EXPECT_EQ(LocateRegion(*state, state->Store1), std::make_pair(1, 3));
}

TEST(FindMarker, CursorRules) {
  const auto state = std::make_unique<TConverterState>();
  Fill(state->Store1, "ab; cd; ");
  struct {
    TBytePosition from;
    TBytePosition expected;
  } const cases[] = {
      {0, 3},    // position 0 lies before the first byte
      {-5, 3},   // so does every negative position
      {3, 3},    // a match at the cursor itself
      {4, 7},    // the next match after the cursor
      {7, 7},    // the last match, ending at the last byte
      {8, 9},    // not found from within the data: Length + 1
      {9, 10},   // beyond the data: one window tested, one step taken
      {50, 51},  // likewise far beyond
  };
  for (const auto& c : cases) {
    state->Cursor = c.from;
    FindMarker(*state, state->Store1, RegionStartMarker);
    EXPECT_EQ(state->Cursor, c.expected) << "from " << c.from;
  }
}

TEST(FindMarker, FindsAMarkerAtTheEndOfAFullStore) {
  const auto state = std::make_unique<TConverterState>();
  auto& store = state->Store1;
  std::fill(store.Bytes.begin(), store.Bytes.end(), 't');
  const std::string marker(RegionEndMarker);
  std::copy(marker.begin(), marker.end(), store.Bytes.end() - static_cast<long>(marker.size()));
  store.Length = StoreCapacity;
  state->Cursor = 1;
  FindMarker(*state, store, RegionEndMarker);
  EXPECT_EQ(state->Cursor, StoreCapacity - 12);
}

}  // namespace
