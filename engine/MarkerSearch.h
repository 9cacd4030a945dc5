#pragma once

#include <string_view>
#include <utility>

#include "BreedState.h"

inline constexpr std::string_view RegionStartMarker = "; ";
inline constexpr std::string_view RegionEndMarker = "talk about me";

// Moves state.Cursor forward to the first position at or after it where marker begins within
// the store's loaded bytes. Not found: one past the last byte tested, which is Length + 1 for a
// start within the data and the start + 1 for one beyond it.
void FindMarker(TConverterState& state, const TBreedStore& store, std::string_view marker);

// The region from the first start marker to the first end marker at or after it, as
// (start, end). A missing start marker gives (Length + 1, Length + 2); a missing end marker
// gives an end of Length + 1.
std::pair<TBytePosition, TBytePosition> LocateRegion(TConverterState& state,
                                                     const TBreedStore& store);
