#pragma once

#include <string>

// The layer speaks UTF-8 to the program and UTF-16 to Windows; a lone surrogate, which a file
// name may hold, is carried in its three-byte form.
std::wstring Utf16(const std::string& utf8);
std::string Utf8(const std::wstring& utf16);
