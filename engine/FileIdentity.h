#pragma once

#include <array>
#include <cstdint>

// What tells a file from every other and one content of it from a later one: its volume, its
// number there, its size and the time of its last change. All zero where nothing is known.
struct TFileIdentity {
  bool Known;
  std::uint64_t Volume;                 // POSIX: st_dev; Windows: the volume's serial number
  std::array<std::uint8_t, 16> Number;  // POSIX: st_ino; Windows: the file ID, zero where none
  std::int64_t Size;
  std::int64_t ChangeTime;  // POSIX: st_ctim in nanoseconds; Windows: the last write time

  bool operator==(const TFileIdentity&) const = default;
};
