/*
 * Copies one loaded file's byte region over an equally long region of another, and words why a
 * copy is refused. TransferRegion checks that both loads are whole and both regions lie inside
 * their bytes, then hands the bytes to ReplaceBytes. ReplaceBytes first digests the loaded bytes
 * about to be overwritten and merges them, in offset order, with the parts digested before.
 */
#include "RegionTransfer.h"

#include <algorithm>

namespace {

bool RegionInside(const TBreedStore& store, TBytePosition start, TBytePosition end) {
  // Positions count from 1 and both ends are inclusive: start 1 and end Length cover the whole
  // store.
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
  // The bytes of the file as loaded that the store still holds there, between the parts known
  // by their digests already, get digests of their own before they are replaced.
  // Bytes beyond those loaded are none of the file's.
  std::uint64_t from = static_cast<std::uint64_t>(position - 1);
  // Digests reach only to LoadedLength, and a negative LoadedLength counts as zero, so then
  // nothing new is digested.
  const std::uint64_t end =
      std::min(from + bytes.size(), static_cast<std::uint64_t>(std::max(store.LoadedLength, 0)));
  std::vector<TDigestedPart> parts;
  for (const TDigestedPart& part : store.Replaced) {
    // Example: with parts {10,5} and 20 bytes written at position 1, bytes 0 to 10 get a digest,
    // the part stays, from becomes 15, and bytes 15 to 20 are digested after the loop.
    if (from < end && part.Offset > from) {
      const std::uint64_t to = std::min(end, part.Offset);
      parts.push_back({from, to - from, DigestOf(std::span(store.Bytes).subspan(from, to - from))});
    }
    parts.push_back(part);
    from = std::max(from, part.Offset + part.Length);
  }
  if (from < end) {
    parts.push_back({from, end - from, DigestOf(std::span(store.Bytes).subspan(from, end - from))});
  }
  store.Replaced = std::move(parts);
  std::copy(bytes.begin(), bytes.end(), &store.At(position));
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
  // Ends are inclusive, so equal differences mean equal byte counts; SpanText adds the one back.
  if (state.End1 - state.Start1 != state.End2 - state.Start2) {
    return trLengthMismatch;
  }
  // The count is End2-Start2+1, which the check above makes equal to region 1's count.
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
