#pragma once

#include <string>

#include "BackupCopy.h"
#include "BreedState.h"
#include "SaveMethod.h"

// Writes the store's loaded bytes to the file at path, keeping it the same file, and gives the
// way it took. A save to the name that the store was loaded by writes only while that name still
// leads to the file as it was loaded and the file holds what it held then; otherwise
// ESaveTargetChanged, with nothing written. There, with backup, a backup of the file as it was
// loaded is made right before the file changes, as SaveFileContent makes it (FileSave.h). Other
// failures raise EInOutError and leave the file as it was, but for ESaveIncomplete, which says
// where the content is, and ESaveNotFlushed, after which the file holds the new content but a power
// cut could still undo it.
TSaveMethod SaveBreedFile(const std::string& path, const TBreedStore& store,
                          TSaveBackup* backup = nullptr);

// Raises the error that SaveBreedFile would raise for path and store before it writes anything,
// changes nothing, and gives the way the save would take; a save can still fail later of itself
// (a full disk, say).
TSaveMethod CheckBreedFileSavable(const std::string& path, const TBreedStore& store);
