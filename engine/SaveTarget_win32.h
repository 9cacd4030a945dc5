#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "FileSystem_win32.h"
#include "SaveTarget.h"

struct TSaveTarget::TImpl {
  // The file's own name, as the system spells it: a short name, another case or a symbolic link
  // on the way is resolved, so that a replace leaves the name as it was.
  std::wstring path;
  bool exists = false;
  // The target, open for reading and writing and shared with every other program, from its
  // inspection until a replace or to the end of a write in place.
  THandle file;
  BY_HANDLE_FILE_INFORMATION original{};
  std::optional<TFileId> identity;  // none where the system gives none
  TFileIdentity loadIdentity{};     // as a load finds the file, where it exists
  TSaveTargetFacts facts;
  DWORD folderError = 0;  // why a replace cannot go ahead, as the system's code
  // Where the in-place way keeps its safety copy: the target's folder or the user's state folder,
  // ending in "\"; empty where neither takes it.
  std::wstring copyFolder;
};

// The user's state folder for a safety copy, where it or the nearest of its parents that exists
// takes a new file; empty where it does not.
std::wstring StateCopyFolder();
