#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "InOutError.h"

// The operating system's file services, as the engine needs them. Every failure raises
// EInOutError with a Windows-style code. Paths are UTF-8 on Windows, and on Linux a name's own
// bytes, which need not be UTF-8.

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

// A save that failed after it had begun to change the file, and where its content is now: a
// replace after which neither the old nor the new content could be put back in the file's place,
// or a write in place that stopped part-way, whose new content is whole in a safety copy.
class ESaveIncomplete : public EInOutError {
 public:
  // The file is missing from its place.
  ESaveIncomplete(std::int32_t code, const std::string& oldContentPath,
                  const std::string& newContentPath);
  // The file was written in part.
  ESaveIncomplete(std::int32_t code, const std::string& newContentPath);

  std::string OldContentPath;  // empty when the old content is lost
  std::string NewContentPath;
  bool PartWritten = false;
};

// A save that put the new content in the file's place but could not flush it to the disk: the
// file reads as saved, but a crash or power cut could still lose the change.
class ESaveNotFlushed : public EInOutError {
 public:
  explicit ESaveNotFlushed(std::int32_t code);
};
