#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "ContentDigest.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Counting(std::size_t size) {
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  }
  return bytes;
}

// The digest is of the bytes, however they come in pieces: across the 32-byte steps and the
// last short piece.
TEST(ContentDigestTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const TBytes bytes = Counting(1000);
  const TContentDigest whole = DigestOf(bytes);
  for (const std::size_t piece : {1u, 3u, 31u, 32u, 33u, 64u, 999u}) {
    TDigester digester;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      digester.Add(std::span(bytes).subspan(at, std::min(piece, bytes.size() - at)));
    }
    EXPECT_EQ(digester.Digest(), whole) << piece;
  }
}

// Contents that differ in one bit anywhere, in length alone or in the order of two words have
// digests of their own.
TEST(ContentDigestTest, AnyChangeGivesAnotherDigest) {
  const TBytes bytes = Counting(200);
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  const auto add = [&](const TBytes& each) {
    const TContentDigest digest = DigestOf(each);
    EXPECT_TRUE(seen.emplace(digest.High, digest.Low).second) << each.size();
  };
  add(bytes);
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      TBytes changed = bytes;
      changed[at] ^= static_cast<std::uint8_t>(1 << bit);
      add(changed);
    }
  }
  for (const std::size_t size : {0u, 1u, 31u, 32u, 33u, 199u}) {
    add(TBytes(bytes.begin(), bytes.begin() + static_cast<long>(size)));
  }
  TBytes withZero = bytes;
  withZero.push_back(0);
  add(withZero);
  TBytes swapped = bytes;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  add(swapped);
}

}  // namespace
