#include "ContentDigest.h"

#include <bit>
#include <cstring>

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87u;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Fu;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9u;

std::uint64_t RotateLeft(std::uint64_t value, int by) {
  return (value << by) | (value >> (64 - by));
}

// Eight bytes as a little-endian number, on any machine.
std::uint64_t Word(const std::uint8_t* bytes) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = __builtin_bswap64(word);
  }
  return word;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
  return RotateLeft(lane + word * prime2, 31) * prime1;
}

// Spreads every bit of value over all of it.
std::uint64_t Mix(std::uint64_t value) {
  value ^= value >> 33;
  value *= prime2;
  value ^= value >> 29;
  value *= prime3;
  value ^= value >> 32;
  return value;
}

}  // namespace

// Four lanes take a 32-byte stripe each step, so that they run side by side; the last piece of
// fewer bytes is taken at the end with the count of all.
void TDigester::Stripe(const std::uint8_t* stripe) {
  for (std::size_t lane = 0; lane < lanes_.size(); ++lane) {
    lanes_[lane] = Round(lanes_[lane], Word(stripe + 8 * lane));
  }
}

void TDigester::Add(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  total_ += bytes.size();
  std::size_t at = 0;
  if (pendingCount_ > 0) {
    const std::size_t taken = std::min(bytes.size(), pending_.size() - pendingCount_);
    std::memcpy(pending_.data() + pendingCount_, bytes.data(), taken);
    pendingCount_ += taken;
    at = taken;
    if (pendingCount_ < pending_.size()) {
      return;
    }
    Stripe(pending_.data());
    pendingCount_ = 0;
  }
  // The lanes in locals: bytes may alias anything, which would make every step store them.
  std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
  const std::uint8_t* data = bytes.data();
  for (; at + pending_.size() <= bytes.size(); at += pending_.size()) {
    a = Round(a, Word(data + at));
    b = Round(b, Word(data + at + 8));
    c = Round(c, Word(data + at + 16));
    d = Round(d, Word(data + at + 24));
  }
  lanes_ = {a, b, c, d};
  std::memcpy(pending_.data(), bytes.data() + at, bytes.size() - at);
  pendingCount_ = bytes.size() - at;
}

TContentDigest TDigester::Digest() const {
  std::array<std::uint64_t, 4> lanes = lanes_;
  std::array<std::uint8_t, 32> last{};
  std::memcpy(last.data(), pending_.data(), pendingCount_);
  // The count of the last piece tells "ab" from "ab\0".
  for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
    lanes[lane] = Round(lanes[lane], Word(last.data() + 8 * lane) ^ (total_ * prime3 + lane));
  }
  const std::uint64_t high = Mix(lanes[0] ^ RotateLeft(lanes[1], 17) ^ RotateLeft(lanes[2], 29) ^
                                 RotateLeft(lanes[3], 43) ^ total_);
  const std::uint64_t low = Mix(RotateLeft(lanes[0], 7) + lanes[1] * prime3 +
                                RotateLeft(lanes[2], 37) + (lanes[3] ^ high));
  return {high, low};
}

TContentDigest DigestOf(std::span<const std::uint8_t> bytes) {
  TDigester digester;
  digester.Add(bytes);
  return digester.Digest();
}
