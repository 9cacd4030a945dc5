#include "PixelDensity.h"

namespace {

// Windows 10 version 1703 and later.
using SetProcessDpiAwarenessContextFunction = BOOL(WINAPI*)(HANDLE);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
using GetSystemMetricsForDpiFunction = int(WINAPI*)(int, UINT);
using SystemParametersInfoForDpiFunction = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
// Windows 8.1 and later, in shcore.dll.
using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int);
using GetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(HANDLE, int*);
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

const auto perMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4));
constexpr int processPerMonitorDpiAware = 2;
constexpr int effectiveDpi = 0;

struct TDensityFunctions {
  SetProcessDpiAwarenessContextFunction setProcessDpiAwarenessContext = nullptr;
  GetDpiForWindowFunction getDpiForWindow = nullptr;
  AdjustWindowRectExForDpiFunction adjustWindowRectExForDpi = nullptr;
  GetSystemMetricsForDpiFunction getSystemMetricsForDpi = nullptr;
  SystemParametersInfoForDpiFunction systemParametersInfoForDpi = nullptr;
  SetProcessDpiAwarenessFunction setProcessDpiAwareness = nullptr;
  GetProcessDpiAwarenessFunction getProcessDpiAwareness = nullptr;
  GetDpiForMonitorFunction getDpiForMonitor = nullptr;
  bool loaded = false;
  bool windows10 = false;   // all of Windows 10's functions are there
  bool perMonitor = false;  // Windows 8.1's per-monitor density is in force
  UINT systemDpi = 0;
};

TDensityFunctions functions;

template <typename Function>
Function Find(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

void Load() {
  functions = {};
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  functions.setProcessDpiAwarenessContext =
      Find<SetProcessDpiAwarenessContextFunction>(user32, "SetProcessDpiAwarenessContext");
  functions.getDpiForWindow = Find<GetDpiForWindowFunction>(user32, "GetDpiForWindow");
  functions.adjustWindowRectExForDpi =
      Find<AdjustWindowRectExForDpiFunction>(user32, "AdjustWindowRectExForDpi");
  functions.getSystemMetricsForDpi =
      Find<GetSystemMetricsForDpiFunction>(user32, "GetSystemMetricsForDpi");
  functions.systemParametersInfoForDpi =
      Find<SystemParametersInfoForDpiFunction>(user32, "SystemParametersInfoForDpi");
  // Windows 10 before version 1703 has some of them, but scales no frame for them.
  functions.windows10 = functions.setProcessDpiAwarenessContext && functions.getDpiForWindow &&
                        functions.adjustWindowRectExForDpi && functions.getSystemMetricsForDpi &&
                        functions.systemParametersInfoForDpi;
  if (!functions.windows10) {
    // Loaded from the system's folder only: no DLL of that name beside the program is taken.
    const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    functions.setProcessDpiAwareness =
        Find<SetProcessDpiAwarenessFunction>(shcore, "SetProcessDpiAwareness");
    functions.getProcessDpiAwareness =
        Find<GetProcessDpiAwarenessFunction>(shcore, "GetProcessDpiAwareness");
    functions.getDpiForMonitor = Find<GetDpiForMonitorFunction>(shcore, "GetDpiForMonitor");
  }
  functions.loaded = true;
}

TDensityFunctions& Functions() {
  if (!functions.loaded) {
    Load();
  }
  return functions;
}

}  // namespace

void BecomeDensityAware() {
  Load();
  // The manifest asks for this too; a program started without it is still aware. Where the
  // manifest has done it already, the calls fail and change nothing.
  if (functions.windows10) {
    functions.setProcessDpiAwarenessContext(perMonitorAwareV2);
  } else if (functions.setProcessDpiAwareness && functions.getProcessDpiAwareness &&
             functions.getDpiForMonitor) {
    functions.setProcessDpiAwareness(processPerMonitorDpiAware);
    int awareness = 0;
    functions.perMonitor = SUCCEEDED(functions.getProcessDpiAwareness(nullptr, &awareness)) &&
                           awareness == processPerMonitorDpiAware;
  } else {
    SetProcessDPIAware();
  }
}

UINT SystemDensity() {
  TDensityFunctions& loaded = Functions();
  if (loaded.systemDpi == 0) {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    loaded.systemDpi = dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
  }
  return loaded.systemDpi;
}

UINT DensityOf(HWND hwnd) {
  const TDensityFunctions& loaded = Functions();
  UINT dpi = 0;
  if (loaded.windows10) {
    dpi = hwnd ? loaded.getDpiForWindow(hwnd) : 0;
  } else if (loaded.perMonitor) {
    UINT x = 0;
    UINT y = 0;
    if (hwnd && SUCCEEDED(loaded.getDpiForMonitor(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST),
                                                  effectiveDpi, &x, &y))) {
      dpi = y;
    }
  }
  return dpi != 0 ? dpi : SystemDensity();
}

void AdjustFrameForDensity(RECT& client, DWORD style, DWORD exStyle, UINT dpi) {
  const TDensityFunctions& loaded = Functions();
  if (loaded.windows10) {
    loaded.adjustWindowRectExForDpi(&client, style, FALSE, exStyle, dpi);
  } else {
    AdjustWindowRectEx(&client, style, FALSE, exStyle);
  }
}

int SystemMetricForDensity(int index, UINT dpi) {
  const TDensityFunctions& loaded = Functions();
  return loaded.windows10 ? loaded.getSystemMetricsForDpi(index, dpi) : GetSystemMetrics(index);
}

NONCLIENTMETRICSW NonClientMetricsForDensity(UINT dpi) {
  const TDensityFunctions& loaded = Functions();
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (loaded.windows10) {
    loaded.systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    return metrics;
  }
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  // The system gives its fonts at its own density; a window on another monitor draws its
  // text at that one's.
  const auto scaled = [dpi](LOGFONTW& font) {
    font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi), static_cast<int>(SystemDensity()));
  };
  scaled(metrics.lfCaptionFont);
  scaled(metrics.lfSmCaptionFont);
  scaled(metrics.lfMenuFont);
  scaled(metrics.lfStatusFont);
  scaled(metrics.lfMessageFont);
  return metrics;
}
