#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Files' security as the save needs it: what a folder lets this process do, and a file's owner,
// group and access list, read from one open file and given to another.

// Whether this process has access (FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY) to folder, as the
// folder's access control list says; true where that cannot be told.
bool FolderGrants(const std::wstring& folder, DWORD access);

// Whether this process may make a file in folder; true where that cannot be told.
bool FolderTakesNewFile(const std::wstring& folder);

// The owner, group, access list and mandatory integrity label of an open file (opened with
// READ_CONTROL), as the system keeps them in one self-relative descriptor; empty where the file
// system keeps none, nothing where they cannot be read.
std::optional<std::vector<std::uint8_t>> SecurityOf(HANDLE file);

// Whether two descriptors from SecurityOf give the same owner and group.
bool SameOwnership(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other);
// Whether they give the same owner, group, access list, protected from inheritance alike, and
// label.
bool SameSecurity(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other);
// Whether they give the same mandatory integrity label, or none alike.
bool SameLabel(const std::vector<std::uint8_t>& one, const std::vector<std::uint8_t>& other);

// Gives the open file (opened with WRITE_DAC, and WRITE_OWNER where ownership or the label is
// given too) the access list of security, protected from inheritance as it is there, its owner
// and group where withOwnership, and its label where withLabel; false where the system refuses.
bool GiveSecurity(HANDLE file, const std::vector<std::uint8_t>& security, bool withOwnership,
                  bool withLabel);
