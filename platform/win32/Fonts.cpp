#include "Fonts.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Text.h"

namespace {

// The raster faces of Windows whose TrueType siblings draw the same letters at any size.
const std::pair<const wchar_t*, const wchar_t*> trueTypeSiblings[] = {
    {L"MS Sans Serif", L"Microsoft Sans Serif"},
};

// What the system has of a face: nothing, a scalable face, or the ems of its raster sizes.
struct TFaceSizes {
  bool installed = false;
  bool scalable = false;
  std::vector<int> rasterEms;

  bool Gives(int em) const {
    return scalable || std::find(rasterEms.begin(), rasterEms.end(), em) != rasterEms.end();
  }
};

int CALLBACK NoteFace(const LOGFONTW*, const TEXTMETRICW* metrics, DWORD type, LPARAM found) {
  auto& sizes = *reinterpret_cast<TFaceSizes*>(found);
  sizes.installed = true;
  if ((type & RASTER_FONTTYPE) != 0) {
    sizes.rasterEms.push_back(metrics->tmHeight - metrics->tmInternalLeading);
  } else {
    sizes.scalable = true;
  }
  return 1;
}

TFaceSizes SizesOf(const std::wstring& face) {
  TFaceSizes sizes;
  if (face.empty() || face.size() >= LF_FACESIZE) {
    return sizes;
  }
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  face.copy(wanted.lfFaceName, face.size());
  const HDC dc = GetDC(nullptr);
  EnumFontFamiliesExW(dc, &wanted, NoteFace, reinterpret_cast<LPARAM>(&sizes), 0);
  ReleaseDC(nullptr, dc);
  return sizes;
}

std::wstring ChooseFace(const TFont& font, int em) {
  const std::wstring name = Utf16(font.Name);
  if (SizesOf(name).Gives(em)) {
    return name;
  }
  for (const auto& [raster, trueType] : trueTypeSiblings) {
    if (name == raster && SizesOf(trueType).installed) {
      return trueType;
    }
  }
  const std::wstring fallback = Utf16(font.Fallback);
  if (SizesOf(fallback).installed) {
    return fallback;
  }
  // The system's font mapper takes what comes closest.
  return name;
}

}  // namespace

HFONT CreateControlFont(const TFont& font, int pixelHeight) {
  const std::wstring face = ChooseFace(font, pixelHeight);
  const BYTE charset = font.Charset == fcAnsiCharset ? ANSI_CHARSET : DEFAULT_CHARSET;
  return CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, face.c_str());
}
