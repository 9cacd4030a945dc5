#pragma once

#include <windows.h>

// What a form's popup menu (Menus.h) takes from the form's messages and from the message loop.

// Shows the menu of form hwnd for WM_CONTEXTMENU, or runs its entry for WM_SYSCOMMAND; true when
// the message was the menu's, with result its answer.
bool HandleMenuMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

// Runs the entry whose shortcut a key message of a form's is; true when it was one.
bool MenuShortCut(HWND root, const MSG& message);
