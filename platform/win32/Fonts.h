#pragma once

#include <windows.h>

#include "Graphics.h"

// A font of font's face, character set and an em of pixelHeight pixels: the face where it is
// installed, else the fallback. A raster face that has no size of pixelHeight gives way to its
// TrueType sibling, else to the fallback, so that a higher density draws the text at its size.
HFONT CreateControlFont(const TFont& font, int pixelHeight);
