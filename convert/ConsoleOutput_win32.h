#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The converter's UTF-8 text as a console shows it: UTF-16, each line ending in CR LF. Bytes that
// are not UTF-8 show as U+FFFD.
std::wstring ConsoleTextFromUtf8(std::string_view text);

// The units of a console's piece: older consoles take at most this many in one write.
inline constexpr std::size_t consolePiece = 8192;

// How many units of text the next write to a console takes: a piece at most, never ending
// between the halves of a surrogate pair.
std::size_t ConsolePieceLength(std::wstring_view text);
