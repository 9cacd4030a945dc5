#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FileSystem_posix.h"
#include "SaveTarget.h"

struct TSaveTarget::TImpl {
  std::string path;    // the file that really holds the content, symbolic links followed
  std::string folder;  // its folder
  bool exists = false;
  TDescriptor file;  // the target, opened without access to its content (O_PATH)
  // The target for reading its attributes, which reads no content (so its access time stays);
  // not valid where it cannot be read.
  TDescriptor readable;
  struct stat original {};
  TFileIdentity identity{};             // of original, where the target exists
  std::vector<std::string> attributes;  // the names of its extended attributes worth keeping
  unsigned flags = 0;                   // its inode flags worth keeping
  std::uint32_t projectId = 0;
  TSaveTargetFacts facts;
  bool newFileKeeps = false;  // a new file can be given all that the target has
  int folderError = 0;        // why the folder takes no new file, as errno
  // Where the in-place way keeps its safety copy: the target's folder or the user's state folder,
  // ending in "/"; empty, with copyError, where neither takes it.
  std::string copyFolder;
  int copyError = 0;
};
