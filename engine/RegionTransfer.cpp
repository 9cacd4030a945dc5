#include "RegionTransfer.h"

#include <algorithm>

namespace {

bool RegionInside(const TBreedStore& store, TBytePosition start, TBytePosition end) {
  return start >= 1 && start <= end && end <= store.Length;
}

std::string NoRegionText(const std::string& name) {
  return name + " has no region from \"; \" to \"talk about me\", so nothing was converted.";
}

std::string SpanText(TBytePosition start, TBytePosition end) {
  return std::to_string(end - start + 1) + " bytes";
}

}  // namespace

void ReplaceBytes(TBreedStore& store, TBytePosition position, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  const TBytePosition first = position;
  const TBytePosition last = position + static_cast<TBytePosition>(bytes.size()) - 1;
  // Only the loaded bytes that the store still holds are kept; those kept already stay as kept.
  if (store.Replaced.empty()) {
    store.ReplacedAt = first;
    store.Replaced.assign(&store.At(first), &store.At(last) + 1);
  } else {
    const TBytePosition keptLast =
        store.ReplacedAt + static_cast<TBytePosition>(store.Replaced.size()) - 1;
    if (first < store.ReplacedAt || last > keptLast) {
      const TBytePosition from = std::min(first, store.ReplacedAt);
      const TBytePosition to = std::max(last, keptLast);
      std::vector<std::uint8_t> kept(&store.At(from), &store.At(to) + 1);
      std::copy(store.Replaced.begin(), store.Replaced.end(),
                kept.begin() + (store.ReplacedAt - from));
      store.ReplacedAt = from;
      store.Replaced = std::move(kept);
    }
  }
  std::copy(bytes.begin(), bytes.end(), &store.At(first));
}

TTransferResult TransferRegion(TConverterState& state) {
  if (state.Store1.Partial) {
    return trPartialLoad1;
  }
  if (state.Store2.Partial) {
    return trPartialLoad2;
  }
  if (!RegionInside(state.Store1, state.Start1, state.End1)) {
    return trNoRegion1;
  }
  if (!RegionInside(state.Store2, state.Start2, state.End2)) {
    return trNoRegion2;
  }
  if (state.End1 - state.Start1 != state.End2 - state.Start2) {
    return trLengthMismatch;
  }
  ReplaceBytes(state.Store2, state.Start2,
               std::span(&state.Store1.At(state.Start1),
                         static_cast<std::size_t>(state.End2 - state.Start2 + 1)));
  return trCopied;
}

std::string TransferRefusalText(TTransferResult result, const TConverterState& state,
                                const std::string& name1, const std::string& name2) {
  switch (result) {
    case trCopied:
      return "";
    case trLengthMismatch:
      return "The regions differ in length: " + name1 + " has " +
             SpanText(state.Start1, state.End1) + ", " + name2 + " has " +
             SpanText(state.Start2, state.End2) + ", so nothing was converted.";
    case trNoRegion1:
      return NoRegionText(name1);
    case trNoRegion2:
      return NoRegionText(name2);
    case trPartialLoad1:
      return name1 + " was not loaded completely. Load it again.";
    case trPartialLoad2:
      return name2 + " was not loaded completely. Load it again.";
  }
  return "";
}
