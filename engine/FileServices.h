#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "InOutError.h"

// The operating system's file services, as the engine needs them. Every failure raises
// EInOutError with a Windows-style code. Paths are UTF-8.

// An existing regular file opened for reading and writing, shared with other programs.
class TBreedFile {
 public:
  // Refuses anything that is not a regular file with code 5, without blocking on it.
  explicit TBreedFile(const std::string& path);
  ~TBreedFile();
  TBreedFile(const TBreedFile&) = delete;
  TBreedFile& operator=(const TBreedFile&) = delete;

  std::int64_t Size();
  // Reads up to count bytes; fewer only at the end of the file.
  std::int32_t Read(std::uint8_t* buffer, std::int32_t count);
  bool AtEnd();
  void Close();

 private:
  // One read of the operating system's, giving 0 at the end of the file.
  std::size_t ReadFromSystem(std::uint8_t* buffer, std::size_t count);
  // The operating system's file position.
  std::int64_t Position();

  std::intptr_t handle_;
  bool open_;
  // Bytes read from the file but not yet handed out: a file is read in a few large reads rather
  // than one system call per chunk.
  std::vector<std::uint8_t> ahead_;
  std::size_t aheadUsed_ = 0;
  std::size_t aheadEnd_ = 0;
};

// Replaces the whole content of the file at path, or creates it. The bytes go to a new file
// beside it that is flushed and then renamed over it, so a failure leaves the old content intact
// and nothing beside it. A symbolic link keeps pointing at the replaced file.
void ReplaceFileContent(const std::string& path, std::span<const std::uint8_t> bytes);

// Raises the error that ReplaceFileContent would raise for path before writing anything, and
// changes nothing: the file is not one to replace, or is not writable, or (where the system can
// tell without making a file) its folder takes no new file or keeps the old one from being
// replaced.
void CheckReplaceable(const std::string& path);

// A replace that failed after the file had left its place, when neither its old nor its new
// content could be put back there: where each of them is now (UTF-8 paths beside the file).
class ESaveIncomplete : public EInOutError {
 public:
  ESaveIncomplete(std::int32_t code, const std::string& oldContentPath,
                  const std::string& newContentPath);

  std::string OldContentPath;  // empty when the old content is lost
  std::string NewContentPath;
};
