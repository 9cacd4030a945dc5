#include "MarkerSearch.h"

void FindMarker(TConverterState& state, const TBreedStore& store, std::string_view marker) {
  const TBytePosition length = store.Length;
  if (state.Cursor > length) {
    state.Cursor += 1;
    return;
  }
  // Positions before the first byte never match, so the scan begins at position 1 at the
  // earliest. The search gives the same first match as a byte-by-byte scan, only faster.
  const TBytePosition from = state.Cursor < 1 ? 1 : state.Cursor;
  const std::string_view loaded(reinterpret_cast<const char*>(store.Bytes.data()),
                                static_cast<std::size_t>(length));
  const auto found = loaded.find(marker, static_cast<std::size_t>(from - 1));
  state.Cursor =
      found == std::string_view::npos ? length + 1 : static_cast<TBytePosition>(found) + 1;
}

std::pair<TBytePosition, TBytePosition> LocateRegion(TConverterState& state,
                                                     const TBreedStore& store) {
  state.Cursor = 0;
  FindMarker(state, store, RegionStartMarker);
  const TBytePosition start = state.Cursor;
  FindMarker(state, store, RegionEndMarker);
  return {start, state.Cursor};
}
