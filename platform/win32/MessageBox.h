#pragma once

#include <windows.h>

#include <string>

// A modal box of the program's own with text and one OK button, without an icon and without a
// sound: captioned caption, centred on owner's monitor, the text word-wrapped at half that
// monitor's width in the system's message font, OK centred below it. OK is the default and the
// cancel button, so Enter, Esc, OK and the close box dismiss it.
void ShowSimpleBox(HWND owner, const std::wstring& text, const std::wstring& caption);
