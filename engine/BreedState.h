#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ContentDigest.h"
#include "FileIdentity.h"

// A byte position counts from 1: the first byte of a file is at position 1.
using TBytePosition = std::int32_t;

inline constexpr TBytePosition StoreCapacity = 2'000'000;
inline constexpr TBytePosition ReadChunkSize = 2000;

// One loaded breed file. Positions above Length keep whatever an earlier load left there.
struct TBreedStore {
  std::array<std::uint8_t, StoreCapacity> Bytes;  // position p lives at Bytes[p - 1]
  TBytePosition Length;
  // Set while a load that failed part-way has left only the start of a file here.
  bool Partial;
  // The name and the file of the last load, as it was opened; a save to that name writes only
  // while the name still leads to that file so.
  std::string LoadedPath;
  TFileIdentity Identity;
  // The file as loaded: LoadedLength bytes, those that the store no longer holds (ReplaceBytes
  // replaced them) known by their digests, in the order of their offsets; none until a change.
  TBytePosition LoadedLength;
  std::vector<TDigestedPart> Replaced;
  std::array<std::uint8_t, ReadChunkSize> TransferBuffer;

  std::uint8_t& At(TBytePosition position) { return Bytes[static_cast<std::size_t>(position - 1)]; }
  std::uint8_t At(TBytePosition position) const {
    return Bytes[static_cast<std::size_t>(position - 1)];
  }
};

// The converter's whole state: zero in every byte until the first load.
struct TConverterState {
  TBreedStore Store1;  // file 1, the donor of the region
  TBreedStore Store2;  // file 2, the file that is changed and written back
  TBytePosition Cursor;
  TBytePosition Start1, End1;
  TBytePosition Start2, End2;
};
