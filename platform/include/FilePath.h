#pragma once

#include <string>

// The folder of the file that FileName names, as the engine takes paths: all before its last
// separator, with the separator where it stands for a root ("/", "C:\"); empty for a bare name.
std::string ExtractFileDir(const std::string& FileName);
