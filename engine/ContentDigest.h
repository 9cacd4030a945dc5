#pragma once

#include <array>
#include <cstdint>
#include <span>

// A 128-bit digest of bytes, which tells another program's change of them: two different
// contents have the same one by chance with a probability of about 2^-128. Not cryptographic: it
// does not stand against a change made to match it.
struct TContentDigest {
  std::uint64_t High = 0;
  std::uint64_t Low = 0;

  bool operator==(const TContentDigest&) const = default;
};

// Takes bytes in pieces of any size and gives the digest of all of them, in order.
class TDigester {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  TContentDigest Digest() const;

 private:
  void Stripe(const std::uint8_t* stripe);

  std::array<std::uint64_t, 4> lanes_{0x9E3779B185EBCA87u, 0xC2B2AE3D27D4EB4Fu, 0x165667B19E3779F9u,
                                      0x85EBCA77C2B2AE63u};
  std::array<std::uint8_t, 32> pending_{};
  std::size_t pendingCount_ = 0;
  std::uint64_t total_ = 0;
};

TContentDigest DigestOf(std::span<const std::uint8_t> bytes);

// A part of a file's content known by its digest alone.
struct TDigestedPart {
  std::uint64_t Offset = 0;
  std::uint64_t Length = 0;
  TContentDigest Digest;
};
