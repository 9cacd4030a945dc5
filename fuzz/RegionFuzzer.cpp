// Checks LocateRegion, FindMarker and TransferRegion against a plain model on arbitrary bytes.
// The input is split into file 1's and file 2's bytes, each followed by the bytes that an
// earlier, longer load left beyond its Length; the model never sees those.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "BreedState.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"

namespace {

using TBytes = std::vector<std::uint8_t>;
using TBounds = std::pair<std::int64_t, std::int64_t>;

constexpr std::size_t maxFileBytes = 4096;
constexpr std::size_t maxStaleBytes = 64;
constexpr std::size_t maxCapacityGap = 16;

// What one store holds in a case.
struct TStoreImage {
  TBytes loaded;  // positions 1 to Length
  TBytes stale;   // what follows from an earlier, longer load
  bool partial = false;
};

// The state is about 4 MB: one for the whole run, zero beyond what a case writes.
TConverterState state;
const std::array<std::uint8_t, StoreCapacity> zeros{};

void Expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "model and engine disagree: %s\n", what);
    std::abort();
  }
}

// The byte-by-byte forward scan over the loaded bytes alone, in 64 bits so no step overflows.
// Without coverage feedback or sanitizer checks, and on plain pointers so that nothing checked
// is called: near StoreCapacity it compares millions of bytes a case.
__attribute__((no_sanitize("coverage", "address", "undefined"))) std::int64_t ModelFindMarker(
    const TBytes& loaded, std::int64_t cursor, std::string_view marker) {
  const std::uint8_t* const bytes = loaded.data();
  const char* const wanted = marker.data();
  const auto length = static_cast<std::int64_t>(loaded.size());
  const auto size = static_cast<std::int64_t>(marker.size());
  std::int64_t p = cursor;
  for (;;) {
    bool match = p >= 1 && p + size - 1 <= length;
    for (std::int64_t k = 1; match && k <= size; ++k) {
      match = bytes[p + k - 2] == static_cast<std::uint8_t>(wanted[k - 1]);
    }
    if (match) {
      return p;
    }
    ++p;
    if (p > length) {
      return p;
    }
  }
}

TBounds ModelLocateRegion(const TBytes& loaded) {
  const std::int64_t start = ModelFindMarker(loaded, 0, RegionStartMarker);
  return {start, ModelFindMarker(loaded, start, RegionEndMarker)};
}

bool ModelRegionInside(const TBytes& loaded, const TBounds& region) {
  return region.first >= 1 && region.first <= region.second &&
         region.second <= static_cast<std::int64_t>(loaded.size());
}

// Refuses a half-loaded store, a region outside the loaded bytes or a length mismatch;
// otherwise copies End2 - Start2 + 1 bytes into loaded2.
TTransferResult ModelTransferRegion(const TStoreImage& one, const TBounds& region1,
                                    const TStoreImage& two, const TBounds& region2,
                                    TBytes& loaded2) {
  if (one.partial) {
    return trPartialLoad1;
  }
  if (two.partial) {
    return trPartialLoad2;
  }
  if (!ModelRegionInside(one.loaded, region1)) {
    return trNoRegion1;
  }
  if (!ModelRegionInside(two.loaded, region2)) {
    return trNoRegion2;
  }
  if (region1.second - region1.first != region2.second - region2.first) {
    return trLengthMismatch;
  }
  for (std::int64_t k = 0; k <= region2.second - region2.first; ++k) {
    loaded2[static_cast<std::size_t>(region2.first + k - 1)] =
        one.loaded[static_cast<std::size_t>(region1.first + k - 1)];
  }
  return trCopied;
}

// How TakeStore builds a file from the input's bytes.
struct TStoreShape {
  bool withMarkers;   // "; " and "talk about me" put in at two places the input picks
  bool nearCapacity;  // after a run of a byte in neither marker, to end a few bytes short of
                      // StoreCapacity
  bool partial;       // as if its last load had failed part-way
};

// A file from up to maxFileBytes of the input, then up to maxStaleBytes of stale bytes. Reuses
// image's buffers.
void TakeStore(FuzzedDataProvider& input, const TStoreShape& shape, TStoreImage& image) {
  image.partial = shape.partial;
  TBytes bytes =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, maxFileBytes));
  image.stale =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, maxStaleBytes));
  if (shape.withMarkers) {
    const auto start = input.ConsumeIntegralInRange<std::size_t>(0, bytes.size());
    const auto end = input.ConsumeIntegralInRange<std::size_t>(start, bytes.size());
    bytes.insert(bytes.begin() + static_cast<long>(end), RegionEndMarker.begin(),
                 RegionEndMarker.end());
    bytes.insert(bytes.begin() + static_cast<long>(start), RegionStartMarker.begin(),
                 RegionStartMarker.end());
  }
  image.loaded.clear();
  if (shape.nearCapacity) {
    const auto gap = input.ConsumeIntegralInRange<std::size_t>(0, maxCapacityGap);
    image.loaded.assign(StoreCapacity - gap - bytes.size(), '.');
    image.stale.resize(std::min(image.stale.size(), gap));
  }
  image.loaded.insert(image.loaded.end(), bytes.begin(), bytes.end());
}

// File 2 as file 1 behind a few bytes of its own, with a few bytes changed: its region then
// often has file 1's length, at another offset, which arbitrary bytes rarely give.
void DeriveStore(FuzzedDataProvider& input, const TStoreImage& from, bool partial,
                 TStoreImage& image) {
  image.partial = partial;
  const TBytes head =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, maxStaleBytes));
  image.loaded.assign(head.begin(), head.end());
  image.loaded.insert(image.loaded.end(), from.loaded.begin(), from.loaded.end());
  image.loaded.resize(std::min<std::size_t>(image.loaded.size(), StoreCapacity));
  for (int changes = input.ConsumeIntegralInRange(0, 4); changes > 0 && !image.loaded.empty();
       --changes) {
    image.loaded[input.ConsumeIntegralInRange<std::size_t>(0, image.loaded.size() - 1)] ^=
        input.ConsumeIntegral<std::uint8_t>();
  }
  image.stale =
      input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, maxStaleBytes));
  image.stale.resize(std::min(image.stale.size(), StoreCapacity - image.loaded.size()));
}

void Fill(TBreedStore& store, const TStoreImage& image) {
  std::copy(image.loaded.begin(), image.loaded.end(), store.Bytes.begin());
  std::copy(image.stale.begin(), image.stale.end(), store.Bytes.begin() + image.loaded.size());
  store.Length = static_cast<TBytePosition>(image.loaded.size());
  store.Partial = image.partial;
}

// The store holds loaded, then the image's stale bytes, then zeros to the end.
void ExpectStore(const TBreedStore& store, const TBytes& loaded, const TStoreImage& image,
                 const char* what) {
  Expect(store.Length == static_cast<TBytePosition>(loaded.size()), what);
  Expect(std::equal(loaded.begin(), loaded.end(), store.Bytes.begin()), what);
  const auto stale = store.Bytes.begin() + loaded.size();
  Expect(std::equal(image.stale.begin(), image.stale.end(), stale), what);
  const std::size_t used = loaded.size() + image.stale.size();
  Expect(std::memcmp(store.Bytes.data() + used, zeros.data(), zeros.size() - used) == 0, what);
}

void Clear(TBreedStore& store, const TStoreImage& image) {
  std::memset(store.Bytes.data(), 0, image.loaded.size() + image.stale.size());
}

void CheckLocate(FuzzedDataProvider& input, const TBreedStore& store, const TStoreImage& image,
                 const TBounds& expected) {
  state.Cursor = input.ConsumeIntegral<TBytePosition>();  // each search starts from scratch
  const auto [start, end] = LocateRegion(state, store);
  Expect(start == expected.first, "LocateRegion start");
  Expect(end == expected.second, "LocateRegion end");
  Expect(state.Cursor == end, "LocateRegion leaves the cursor at the end");

  // FindMarker on its own from any cursor around the data, also past its end.
  const auto length = static_cast<std::int64_t>(image.loaded.size());
  const auto from = input.ConsumeIntegralInRange<std::int64_t>(-2, length + 3);
  const std::string_view marker = input.ConsumeBool() ? RegionEndMarker : RegionStartMarker;
  state.Cursor = static_cast<TBytePosition>(from);
  FindMarker(state, store, marker);
  Expect(state.Cursor == ModelFindMarker(image.loaded, from, marker), "FindMarker cursor");
}

// Bounds anywhere from a little before the first byte to a little past the last.
TBounds TakeBounds(FuzzedDataProvider& input, const TStoreImage& image) {
  const auto length = static_cast<std::int64_t>(image.loaded.size());
  const auto start = input.ConsumeIntegralInRange<std::int64_t>(-2, length + 3);
  return {start, input.ConsumeIntegralInRange<std::int64_t>(-2, length + 3)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto layout = input.ConsumeIntegral<std::uint8_t>();
  const bool arbitraryBounds = (layout & 0x03) == 0x03;
  const bool deriveFile2 = (layout & 0x10) != 0;
  // Rare, one at a time: a half-loaded store refuses everything, and a case near the capacity
  // takes milliseconds.
  const int rare = input.ConsumeIntegral<std::uint8_t>() >> 4;
  const TStoreShape shape1{(layout & 0x04) != 0, rare == 1, rare == 2};
  const TStoreShape shape2{(layout & 0x08) != 0, rare == 3, rare == 4};

  // Kept from case to case so that large files do not cost an allocation each.
  static TStoreImage one, two;
  static TBytes expected2;
  TakeStore(input, shape1, one);
  if (deriveFile2) {
    DeriveStore(input, one, shape2.partial, two);
  } else {
    TakeStore(input, shape2, two);
  }
  Fill(state.Store1, one);
  Fill(state.Store2, two);

  TBounds region1 = ModelLocateRegion(one.loaded);
  TBounds region2 = ModelLocateRegion(two.loaded);
  CheckLocate(input, state.Store1, one, region1);
  CheckLocate(input, state.Store2, two, region2);
  if (arbitraryBounds) {
    region1 = TakeBounds(input, one);
    region2 = TakeBounds(input, two);
  }
  state.Start1 = static_cast<TBytePosition>(region1.first);
  state.End1 = static_cast<TBytePosition>(region1.second);
  state.Start2 = static_cast<TBytePosition>(region2.first);
  state.End2 = static_cast<TBytePosition>(region2.second);

  expected2 = two.loaded;
  const TTransferResult expected = ModelTransferRegion(one, region1, two, region2, expected2);
  Expect(TransferRegion(state) == expected, "TransferRegion result");
  ExpectStore(state.Store1, one.loaded, one, "Store1 unchanged");
  ExpectStore(state.Store2, expected2, two, "Store2 as copied");
  Expect(state.Start1 == region1.first && state.End1 == region1.second &&
             state.Start2 == region2.first && state.End2 == region2.second,
         "TransferRegion keeps the bounds");
  if (expected == trCopied) {
    Expect(TransferRegion(state) == trCopied, "TransferRegion again");
    ExpectStore(state.Store2, expected2, two, "Store2 unchanged by a second copy");
    if (!arbitraryBounds) {
      // Both regions run from "; " to "talk about me", so the copy keeps file 2's bounds.
      Expect(LocateRegion(state, state.Store2) == std::pair(state.Start2, state.End2),
             "LocateRegion after a copy");
    }
  }

  Clear(state.Store1, one);
  Clear(state.Store2, two);
  return 0;
}
