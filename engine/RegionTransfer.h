#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "BreedState.h"

enum TTransferResult {
  trCopied,          // file 1's region now stands in place of file 2's
  trLengthMismatch,  // the regions differ in length; nothing changed
  trNoRegion1,       // file 1 has no whole region within its bytes; nothing changed
  trNoRegion2,       // file 2 has no whole region within its bytes; nothing changed
  trPartialLoad1,    // the last load of file 1 failed part-way; nothing changed
  trPartialLoad2,    // the last load of file 2 failed part-way; nothing changed
};

// Puts bytes into store from position on (within its capacity), keeping the bytes of the file as
// loaded that they replace, so that a save can still tell what the file held.
void ReplaceBytes(TBreedStore& store, TBytePosition position, std::span<const std::uint8_t> bytes);

// Copies Store1's region over Store2's when both lie within their loaded bytes and have the
// same length (by ReplaceBytes). Never touches a file.
TTransferResult TransferRegion(TConverterState& state);

// A sentence for the user on why a transfer was refused, naming the files as given; empty for
// trCopied.
std::string TransferRefusalText(TTransferResult result, const TConverterState& state,
                                const std::string& name1, const std::string& name2);
