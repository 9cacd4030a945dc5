#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "FileIdentity.h"
#include "SaveMethod.h"

// How a replace ended.
enum TReplaceOutcome {
  roReplaced,     // the new file stands in the target's place
  roCannotCarry,  // a new file could not be given all that the target has; nothing changed
  roRefused,      // the system would not make or place the new file; nothing changed
};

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
  // The file found at the name, as a load of it would have found it; not Known where there is
  // none.
  const TFileIdentity& Identity() const;
  // Raises what taking method would raise before anything is written; changes nothing.
  void Check(TSaveMethod method) const;
  // The way a save that chose smReplace takes in the end: the new file that a replace makes is
  // made and given all that the target has, as far as that can be tried without content, and
  // let go; smInPlace where the replace would give way. Leaves nothing behind.
  TSaveMethod TryReplace() const;
  // Puts a new file with bytes in the target's place, or gives why it gave way with nothing
  // changed, where the target itself can still be written in place.
  TReplaceOutcome Replace(std::span<const std::uint8_t> bytes);
  // Writes bytes over the target's own content; a complete copy of them is kept beside it (or
  // in the user's state folder) until the target holds them.
  void WriteInPlace(std::span<const std::uint8_t> bytes);

  struct TImpl;

 private:
  std::unique_ptr<TImpl> impl_;
};
