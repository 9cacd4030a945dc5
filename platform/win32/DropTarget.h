#pragma once

#include <windows.h>

#include "Controls.h"

// Lets files be dropped onto hwnd, the window of button, and hands them to its OnDropFile.
void AcceptFileDrops(HWND hwnd, TButton& button);
