#pragma once

#include <string>
#include <string_view>

// The converter's UTF-8 text as a console shows it: UTF-16, each line ending in CR LF. Bytes that
// are not UTF-8 show as U+FFFD.
std::wstring ConsoleTextFromUtf8(std::string_view text);
