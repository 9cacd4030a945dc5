#pragma once

#include <windows.h>

#include "Controls.h"

// What the layer's tests reach below the toolkit-neutral headers.

// The window of control; null for a label, which its parent's window shows.
HWND Win32Window(const TControl& control);
// Where control shows in the client area of its parent's window, in pixels, and its font.
RECT Win32ShownRect(const TControl& control);
HFONT Win32Font(const TControl& control);

// The hidden window that stands for the program on the taskbar.
HWND Win32ApplicationWindow();

// Destroys every form the application owns, as Run does at its end.
void EndApplication();
