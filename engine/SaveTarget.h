#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "SaveMethod.h"

// The file that a save writes, looked at once before anything is written, and held while the
// save runs, so that every step acts on the file that was looked at.
class TSaveTarget {
 public:
  // Raises what a save raises before it writes: a name that is no file to write, or a file that
  // this process may not write. A symbolic link is followed to the file it names.
  explicit TSaveTarget(const std::string& path);
  ~TSaveTarget();
  TSaveTarget(const TSaveTarget&) = delete;
  TSaveTarget& operator=(const TSaveTarget&) = delete;

  const TSaveTargetFacts& Facts() const;
  // Raises what taking method would raise before anything is written; changes nothing.
  void Check(TSaveMethod method) const;
  // Puts a new file with bytes in the target's place. False, with nothing changed, when the new
  // file turned out unable to carry all that the target has, or to be made or put in its place
  // where the target itself can still be written.
  bool Replace(std::span<const std::uint8_t> bytes);
  // Writes bytes over the target's own content; a complete copy of them is kept beside it (or
  // in the user's state folder) until the target holds them.
  void WriteInPlace(std::span<const std::uint8_t> bytes);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};
