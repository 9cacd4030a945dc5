#include "MessageBox.h"

#include <algorithm>
#include <cstring>

#include "PixelDensity.h"

namespace {

// The id of a message box's text, as the system's own boxes give it.
constexpr int textId = 0xFFFF;
constexpr DWORD boxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_NOIDLEMSG;

struct TBox {
  HWND owner;
  const std::wstring& text;
  const std::wstring& caption;
  HFONT font = nullptr;
};

SIZE TextSize(HWND window, HFONT font, const std::wstring& text, int wrapWidth, UINT flags) {
  RECT rect{0, 0, wrapWidth, 0};
  const HDC dc = GetDC(window);
  const HGDIOBJ previous = SelectObject(dc, font);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | flags);
  SelectObject(dc, previous);
  ReleaseDC(window, dc);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

HWND AddControl(HWND box, const wchar_t* className, const std::wstring& text, DWORD style, int id,
                const RECT& place, HFONT font) {
  const HWND control = CreateWindowExW(
      0, className, text.c_str(), WS_CHILD | WS_VISIBLE | style, place.left, place.top,
      place.right - place.left, place.bottom - place.top, box,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void LayOut(HWND box, TBox& state) {
  const UINT dpi = DensityOf(box);
  const auto scaled = [dpi](int pixels) { return MulDiv(pixels, static_cast<int>(dpi), 96); };
  const NONCLIENTMETRICSW metrics = NonClientMetricsForDensity(dpi);
  state.font = CreateFontIndirectW(&metrics.lfMessageFont);
  const HFONT captionFont = CreateFontIndirectW(&metrics.lfCaptionFont);

  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(state.owner ? state.owner : box, MONITOR_DEFAULTTONEAREST),
                  &monitor);
  const int halfScreen = (monitor.rcMonitor.right - monitor.rcMonitor.left) / 2;

  const int margin = scaled(12);
  const SIZE text = TextSize(box, state.font, state.text, halfScreen, DT_WORDBREAK);
  const SIZE okText = TextSize(box, state.font, L"OK", 0, DT_SINGLELINE);
  const int buttonWidth = std::max<int>(scaled(75), okText.cx + scaled(16));
  const int buttonHeight = scaled(23);
  // Wide enough for the title bar to show the whole caption beside the close box.
  const SIZE captionText = TextSize(box, captionFont, state.caption, 0, DT_SINGLELINE);
  DeleteObject(captionFont);
  const int captionWidth = captionText.cx + 2 * SystemMetricForDensity(SM_CXSIZE, dpi) + margin;

  const int clientWidth =
      std::max<int>({text.cx + 2 * margin, buttonWidth + 2 * margin, captionWidth});
  const int clientHeight = margin + text.cy + margin + buttonHeight + margin;
  AddControl(box, L"STATIC", state.text, SS_LEFT | SS_NOPREFIX, textId,
             {margin, margin, margin + text.cx, margin + text.cy}, state.font);
  const int buttonLeft = (clientWidth - buttonWidth) / 2;
  const int buttonTop = margin + text.cy + margin;
  const HWND ok = AddControl(
      box, L"BUTTON", L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, IDOK,
      {buttonLeft, buttonTop, buttonLeft + buttonWidth, buttonTop + buttonHeight}, state.font);
  SendMessageW(box, DM_SETDEFID, IDOK, 0);

  RECT frame{0, 0, clientWidth, clientHeight};
  AdjustFrameForDensity(frame, boxStyle, static_cast<DWORD>(GetWindowLongPtrW(box, GWL_EXSTYLE)),
                        dpi);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const RECT& area = monitor.rcWork;
  SetWindowPos(box, nullptr, area.left + (area.right - area.left - width) / 2,
               area.top + (area.bottom - area.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  SetWindowTextW(box, state.caption.c_str());
  SetFocus(ok);
}

INT_PTR CALLBACK BoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(box, DWLP_USER, lParam);
      LayOut(box, *reinterpret_cast<TBox*>(lParam));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(box, IDOK);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

void ShowSimpleBox(HWND owner, const std::wstring& text, const std::wstring& caption) {
  // A template without controls, title or font: the box lays itself out when it starts.
  alignas(DWORD) WORD dialogTemplate[sizeof(DLGTEMPLATE) / sizeof(WORD) + 4] = {};
  DLGTEMPLATE header{};
  header.style = boxStyle;
  std::memcpy(dialogTemplate, &header, sizeof header);
  TBox state{owner, text, caption};
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                          reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate), owner, BoxProc,
                          reinterpret_cast<LPARAM>(&state));
  if (state.font) {
    DeleteObject(state.font);
  }
}
