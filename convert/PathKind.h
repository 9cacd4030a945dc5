#pragma once

#include <string>
#include <vector>

// Whether path leads to a folder (a link to one included).
bool NamesAFolder(const std::string& path);

// Whether a file of any kind has the name path (a link that leads nowhere included).
bool NameIsTaken(const std::string& path);

// Whether the files of path's folder are told apart by their volume and number: not so on file
// systems that give a file a number per spelling or per visit (FUSE drivers, FAT, exFAT,
// network shares), where two names may be one file with two numbers.
bool NumbersTellFilesApart(const std::string& path);

// Whether the folder of path lists its last part spelt exactly so, byte for byte: a folder that
// ignores case finds a file by any spelling of its name but lists only the one it keeps, and
// cannot list two names that differ in case alone. False where the folder cannot be read.
bool ListedAsSpelt(const std::string& path);

// The names that the folder of path lists, as they are spelt there; none where it cannot be read.
std::vector<std::string> NamesBeside(const std::string& path);

// The name that a chain of symbolic links at path leads to by their text, also where the last
// one leads nowhere; path itself where it is no link (Windows: always).
std::string LinkLeadsTo(const std::string& path);
