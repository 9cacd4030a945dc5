#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "BackupCopy.h"
#include "ContentDigest.h"
#include "FileIdentity.h"
#include "SaveMethod.h"

// A file's content as it was loaded: Bytes, but for the parts of it that Bytes no longer holds,
// known by their digests (in the order of their offsets).
struct TLoadedContent {
  std::span<const std::uint8_t> Bytes;
  std::span<const TDigestedPart> Replaced;
};

// Makes bytes the whole content of the file at path, or creates it, and gives the way it took.
// With loaded, the file at path must still be that file as it was then, and with content also
// hold that content, right before the save takes its place or first writes to it: otherwise
// ESaveTargetChanged, before anything is written. With backup (which needs content), a backup
// of content is made after every check that can refuse, right before the file changes; a
// backup that cannot be made raises EBackupNotMade with nothing written, and a save that fails
// with the file unchanged takes a numbered backup that it made away again. A failure raises
// EInOutError and leaves the file as it was, but for ESaveIncomplete, which says where the
// content is, and ESaveNotFlushed, which comes after the file holds bytes. A symbolic link keeps
// pointing at the saved file.
TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes,
                            const std::optional<TFileIdentity>& loaded = std::nullopt,
                            const TLoadedContent* content = nullptr, TSaveBackup* backup = nullptr);

// Raises what SaveFileContent would raise for path, loaded and content before writing
// anything, and changes nothing; gives the way that the save would take.
TSaveMethod CheckFileSavable(const std::string& path,
                             const std::optional<TFileIdentity>& loaded = std::nullopt,
                             const TLoadedContent* content = nullptr);
