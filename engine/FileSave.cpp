/*
 * Hands each save and each check unchanged to SaveContentWith and CheckSavableWith, with the
 * system's own calls, so both run against the same file services.
 */
#include "FileSave.h"

#include "SaveSequence.h"

TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded,
                            const TLoadedContent* content, TSaveBackup* backup) {
  return SaveContentWith(SystemSaveCalls(), path, bytes, loaded, content, backup);
}

TSaveMethod CheckFileSavable(const std::string& path, const std::optional<TFileIdentity>& loaded,
                             const TLoadedContent* content) {
  // Takes the same SystemSaveCalls() as SaveFileContent, so the check meets the files as the save
  // would.
  return CheckSavableWith(SystemSaveCalls(), path, loaded, content);
}
