#pragma once

#include <sys/stat.h>

#include <string>

#include "FileSystem_posix.h"
#include "SaveTarget.h"

struct TSaveTarget::TImpl {
  // The name that leads to the file, symbolic links followed and its last part spelt as its
  // folder lists it; for a file reached through /proc's link to a descriptor, the link's text.
  std::string path;
  std::string folder;  // its folder
  bool exists = false;
  bool named = false;  // path leads to the file (a file reached through /proc may have no name)
  TDescriptor file;    // the target, opened without access to its content (O_PATH)
  // The target for reading its attributes, which reads no content (so its access time stays);
  // not valid where it cannot be read.
  TDescriptor readable;
  struct stat original {};
  TFileIdentity identity{};  // of original, where the target exists
  TSaveTargetFacts facts;
  // The folder has the sticky bit and neither it nor the file is the saver's: the rename needs
  // the right to act for the file's owner, which the new file, once given that owner, shows.
  bool renameActsForOwner = false;
  // No new file can take the target's place, whatever the saver may do: its folder passes another
  // quota project on, or the file has attributes that no listing shows (NTFS's).
  bool newFileCannotBeIt = false;
  bool onOverlay = false;
  int folderError = 0;  // why the folder takes no new file, as errno
  // Where the in-place way keeps its safety copy: the target's folder or the user's state folder,
  // ending in "/"; empty, with copyError (a code), where neither takes it.
  std::string copyFolder;
  std::int32_t copyError = 0;
};
