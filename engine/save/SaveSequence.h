#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "FileIdentity.h"
#include "FileSave.h"
#include "SaveMethod.h"
#include "SaveSystem.h"

// The steps of a save, written once for every system, acting on the file system only through
// system's calls. What they raise and return is what SaveFileContent, CheckFileSavable and
// MakeBackup (FileSave.h, BackupCopy.h) say.

TSaveMethod SaveContentWith(TSaveSystem& system, const std::string& path,
                            std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded,
                            const TLoadedContent* content = nullptr, TSaveBackup* backup = nullptr);

TSaveMethod CheckSavableWith(TSaveSystem& system, const std::string& path,
                             const std::optional<TFileIdentity>& loaded,
                             const TLoadedContent* content = nullptr);

std::string MakeBackupWith(TSaveSystem& system, const std::string& path, const TBackupPlace& place,
                           std::span<const std::uint8_t> bytes);

// Reads a whole file through read (which gives the count read at an offset, 0 at the end) and
// compares it with content as loaded: ESaveTargetChanged where it differs. Keeps what it read in
// kept where given.
void ReadAsLoaded(const std::function<std::size_t(std::uint64_t, std::span<std::uint8_t>)>& read,
                  const TLoadedContent& content, std::vector<std::uint8_t>* kept);
