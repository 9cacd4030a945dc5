/*
 * Serves reads from a 256 KiB read-ahead buffer, refilling it only once every byte is handed out.
 */
#include <algorithm>

#include "BreedFile.h"

namespace {

constexpr std::size_t readAheadSize = 256 * 1024;

}  // namespace

std::int32_t TBreedFile::Read(std::uint8_t* buffer, std::int32_t count) {
  std::int32_t total = 0;
  while (total < count) {
    if (aheadUsed_ == aheadEnd_) {
      ahead_.resize(readAheadSize);
      aheadUsed_ = 0;
      aheadEnd_ = ReadFromSystem(ahead_.data(), ahead_.size());
      // A refill of zero bytes is the end of the file, so Read returns fewer than count.
      if (aheadEnd_ == 0) {
        break;
      }
    }
    const std::size_t take =
        std::min(static_cast<std::size_t>(count - total), aheadEnd_ - aheadUsed_);
    std::copy_n(ahead_.begin() + static_cast<std::ptrdiff_t>(aheadUsed_), take, buffer + total);
    aheadUsed_ += take;
    total += static_cast<std::int32_t>(take);
  }
  return total;
}

bool TBreedFile::AtEnd() {
  // The buffer must be empty too, since the system position already counts buffered bytes.
  return aheadUsed_ == aheadEnd_ && Position() >= Size();
}
