#pragma once

#include <functional>
#include <string>

#include "BreedState.h"

// Reads the whole file at path into store, in chunks of ReadChunkSize bytes. onOpened runs once
// the file is open and accepted, before the store changes. A file larger than StoreCapacity is
// refused before anything is read. Failures raise EInOutError; one part-way through, the close
// included, leaves the store marked Partial.
void LoadBreedFile(const std::string& path, TBreedStore& store,
                   const std::function<void()>& onOpened);
