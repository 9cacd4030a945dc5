#pragma once

#include <windows.h>

// An event that is set while a deferral holds back a request to stop, so that a wait can end on
// it; the deferral owns it.
HANDLE StopRequestedEvent();
