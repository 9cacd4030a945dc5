#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileIdentity.h"
#include "InOutError.h"

// The file that a load reads, through the operating system's file services. Every failure raises
// EInOutError with a Windows-style code. Paths are UTF-8 on Windows, and on Linux a name's own
// bytes, which need not be UTF-8.

// How a load opens its file: for reading and writing as the window does, or only for reading.
enum TFileAccess {
  faReadWrite,  // shared for reading and writing with other programs
  faReadOnly,   // a file that is only read, such as a donor on a read-only disk
  // Refused where faReadWrite would be, but opened only for reading: a look that must change
  // nothing (a dry run), where opening for writing acts on a file (overlayfs copies it up).
  faWriteChecked,
};

// An existing regular file opened with access, shared with other programs.
class TBreedFile {
 public:
  // Refuses anything that is not a regular file with code 5, without blocking on it.
  TBreedFile(const std::string& path, TFileAccess access);
  ~TBreedFile();
  TBreedFile(const TBreedFile&) = delete;
  TBreedFile& operator=(const TBreedFile&) = delete;

  // The file as it was opened.
  const TFileIdentity& Identity() const { return identity_; }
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
  TFileIdentity identity_{};
  // Bytes read from the file but not yet handed out: a file is read in a few large reads rather
  // than one system call per chunk.
  std::vector<std::uint8_t> ahead_;
  std::size_t aheadUsed_ = 0;
  std::size_t aheadEnd_ = 0;
};
