#pragma once

#include <string>

// Whether path leads to a folder (a link to one included).
bool NamesAFolder(const std::string& path);

// Whether a file of any kind has the name path (a link that leads nowhere included).
bool NameIsTaken(const std::string& path);

// Whether the files of path's folder are told apart by their volume and number: not so on file
// systems that give a file a number per spelling or per visit (FUSE drivers, FAT, exFAT,
// network shares), where two names may be one file with two numbers.
bool NumbersTellFilesApart(const std::string& path);
