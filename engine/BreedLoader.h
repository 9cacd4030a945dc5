#pragma once

#include <functional>
#include <string>

#include "BreedFile.h"
#include "BreedState.h"

// Reads the whole file at path, opened with access, into store, in chunks of ReadChunkSize
// bytes, and keeps in the store the file's identity as it was opened. onOpened runs once the
// file is open and accepted, before the store changes. A file larger than StoreCapacity is
// refused before anything is read. Failures raise EInOutError; one part-way through, the close
// included, leaves the store marked Partial.
void LoadBreedFile(const std::string& path, TBreedStore& store,
                   const std::function<void()>& onOpened, TFileAccess access = faReadWrite);
