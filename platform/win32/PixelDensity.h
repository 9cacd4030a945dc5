#pragma once

#include <windows.h>

// The system's pixel-density functions, loaded at run time: Windows 10's where it has them all,
// else Windows 8.1's per-monitor density, else Windows 7's one density of the system. Where the
// system scales no frame, frames and metrics are those of the system's density.

// Loads the functions and makes the process aware of the density: per monitor where the system
// can, else of the system's.
void BecomeDensityAware();
// The density that hwnd is drawn at.
UINT DensityOf(HWND hwnd);
// The system's density, that of the primary monitor at start.
UINT SystemDensity();
// Widens client, a client area, to the frame of a window of style and exStyle at dpi.
void AdjustFrameForDensity(RECT& client, DWORD style, DWORD exStyle, UINT dpi);
// GetSystemMetrics of index at dpi.
int SystemMetricForDensity(int index, UINT dpi);
// The system's fonts of window frames and message boxes at dpi.
NONCLIENTMETRICSW NonClientMetricsForDensity(UINT dpi);
