#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "SaveMethod.h"

// Makes bytes the whole content of the file at path, or creates it, and gives the way it took.
// A failure raises EInOutError and leaves the file as it was, but for ESaveIncomplete, which
// says where the content is. A symbolic link keeps pointing at the saved file.
TSaveMethod SaveFileContent(const std::string& path, std::span<const std::uint8_t> bytes);

// Raises what SaveFileContent would raise for path before writing anything, and changes
// nothing; gives the way that the save would take.
TSaveMethod CheckFileSavable(const std::string& path);
