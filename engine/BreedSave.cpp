#include "BreedSave.h"

#include <span>

#include "FileSave.h"

namespace {

// The file that a save to path must find there: the one the store was loaded from, where path
// is the name it was loaded by, taken byte for byte. Another name is a new place for the content.
std::optional<TFileIdentity> LoadedFrom(const std::string& path, const TBreedStore& store) {
  return store.Identity.Known && store.LoadedPath == path ? std::optional(store.Identity)
                                                          : std::nullopt;
}

}  // namespace

TSaveMethod SaveBreedFile(const std::string& path, const TBreedStore& store) {
  return SaveFileContent(path,
                         std::span(store.Bytes.data(), static_cast<std::size_t>(store.Length)),
                         LoadedFrom(path, store));
}

TSaveMethod CheckBreedFileSavable(const std::string& path, const TBreedStore& store) {
  return CheckFileSavable(path, LoadedFrom(path, store));
}
