#pragma once

#include <string>

// Colours by their role in the desktop's theme.
enum TColor {
  clBtnFace,  // the face of a button, the usual background of a dialog
};

// The character set a font is asked for in: the system's default one, or ANSI's.
enum TFontCharset {
  fcDefaultCharset,
  fcAnsiCharset,
};

// A font asked for by face name; Fallback stands in on a machine that has no face Name.
struct TFont {
  std::string Name;
  int Height = 0;  // the em size in pixels at 96 dpi, as a Windows font height of -Height gives it
  std::string Fallback;
  TFontCharset Charset = fcDefaultCharset;
};
