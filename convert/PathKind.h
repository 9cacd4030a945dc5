#pragma once

#include <string>

// Whether path leads to a folder (a link to one included).
bool NamesAFolder(const std::string& path);
