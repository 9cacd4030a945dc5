#pragma once

#include <windows.h>

#include "Controls.h"

// What the layer's tests reach below the toolkit-neutral headers.

// The window that shows control.
HWND Win32Window(const TControl& control);

// The hidden window that stands for the program on the taskbar.
HWND Win32ApplicationWindow();

// Destroys every form the application owns, as Run does at its end.
void EndApplication();
