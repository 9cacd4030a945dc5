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
  std::copy_n(&state.Store1.At(state.Start1), state.End2 - state.Start2 + 1,
              &state.Store2.At(state.Start2));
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
