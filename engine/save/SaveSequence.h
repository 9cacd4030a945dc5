#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "BackupCopy.h"
#include "FileIdentity.h"
#include "SaveMethod.h"
#include "SaveSystem.h"

// The steps of a save, written once for every system, acting on the file system only through
// system's calls. What they raise and return is what SaveFileContent, CheckFileSavable and
// MakeBackup (FileSave.h, BackupCopy.h) say.

TSaveMethod SaveContentWith(TSaveSystem& system, const std::string& path,
                            std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded);

TSaveMethod CheckSavableWith(TSaveSystem& system, const std::string& path,
                             const std::optional<TFileIdentity>& loaded);

std::string MakeBackupWith(TSaveSystem& system, const std::string& path, const TBackupPlace& place,
                           std::span<const std::uint8_t> bytes);
