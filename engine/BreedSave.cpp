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

std::span<const std::uint8_t> Held(const TBreedStore& store) {
  return std::span(store.Bytes.data(), static_cast<std::size_t>(store.Length));
}

// The file's content as it was loaded: the store's bytes, but for those that were replaced.
TLoadedContent LoadedContent(const TBreedStore& store) {
  return {std::span(store.Bytes.data(), static_cast<std::size_t>(store.LoadedLength)),
          store.Replaced};
}

}  // namespace

TSaveMethod SaveBreedFile(const std::string& path, const TBreedStore& store, TSaveBackup* backup) {
  const std::optional<TFileIdentity> loaded = LoadedFrom(path, store);
  const TLoadedContent content = LoadedContent(store);
  return SaveFileContent(path, Held(store), loaded, loaded ? &content : nullptr,
                         loaded ? backup : nullptr);
}

TSaveMethod CheckBreedFileSavable(const std::string& path, const TBreedStore& store) {
  const std::optional<TFileIdentity> loaded = LoadedFrom(path, store);
  const TLoadedContent content = LoadedContent(store);
  return CheckFileSavable(path, loaded, loaded ? &content : nullptr);
}
