#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "FileSystem_win32.h"
#include "SaveTarget.h"

struct TSaveTarget::TImpl {
  // The file's own name, as the system spells it: a short name, another case or a symbolic link
  // on the way is resolved, so that a replace leaves the name as it was.
  std::wstring path;
  bool exists = false;
  bool madeAnew = true;  // a new file can stand for it (not encrypted, no extended attributes)
  // The target, open for reading and writing and shared with every other program, from its
  // inspection until a replace or to the end of a write in place.
  THandle file;
  BY_HANDLE_FILE_INFORMATION original{};
  std::optional<TFileId> identity;  // none where the system gives none
  TFileIdentity loadIdentity{};     // as a load finds the file, where it exists
  TSaveTargetFacts facts;
  DWORD folderError = 0;  // why a replace cannot go ahead, as the system's code
  // Where the in-place way may keep its safety copy, in the order in which they are tried: the
  // target's folder, where it takes new files, then the user's state folder; each ends in "\".
  // Empty where the target does not exist.
  std::vector<std::wstring> copyFolders;
};

// Raises what a write in place of target would raise before it writes anything: no place that
// takes its safety copy, another program's lock on a part of the file. Changes nothing.
void CheckWriteInPlace(const TSaveTarget::TImpl& target);
