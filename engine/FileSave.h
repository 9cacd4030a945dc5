#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "FileIdentity.h"
#include "SaveMethod.h"

// Makes bytes the whole content of the file at path, or creates it, and gives the way it took.
// With loaded, the file at path must still be that file as it was then: otherwise
// ESaveTargetChanged, before anything is written. A failure raises EInOutError and leaves the
// file as it was, but for ESaveIncomplete, which says where the content is, and ESaveNotFlushed,
// which comes after the file holds bytes. A symbolic link keeps pointing at the saved file.
TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded = std::nullopt);

// Raises what SaveFileContent would raise for path and loaded before writing anything, and
// changes nothing; gives the way that the save would take.
TSaveMethod CheckFileSavable(const std::string& path,
                             const std::optional<TFileIdentity>& loaded = std::nullopt);
