#pragma once

#include <optional>
#include <string>
#include <string_view>

// Names as Windows keeps them (UTF-16) and as the program passes them (UTF-8), converted both
// ways exactly. A name may hold a lone surrogate, which NTFS allows; it travels in its three-byte
// form (WTF-8), so that such a name still names the one file it named.

// Nothing when the text is neither UTF-8 nor holds only that three-byte form beyond it.
std::optional<std::wstring> WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
