#include "FileSave.h"

#include "SaveSequence.h"

TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded) {
  return SaveContentWith(SystemSaveCalls(), path, bytes, loaded);
}

TSaveMethod CheckFileSavable(const std::string& path, const std::optional<TFileIdentity>& loaded) {
  return CheckSavableWith(SystemSaveCalls(), path, loaded);
}
