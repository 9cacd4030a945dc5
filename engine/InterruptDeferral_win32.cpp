#include "InterruptDeferral_win32.h"

#include <windows.h>

#include "InterruptDeferral.h"

// The console runs control handlers on a thread of their own, so the state they share with the
// saving thread is guarded by a lock.
namespace {

SRWLOCK lock = SRWLOCK_INIT;
bool saving = false;
bool interrupted = false;
HANDLE saveEnded = nullptr;
HANDLE stopRequested = nullptr;

void MakeEvents() {
  if (saveEnded == nullptr) {
    saveEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
}

BOOL WINAPI HoldBack(DWORD event) {
  AcquireSRWLockExclusive(&lock);
  const bool deferred = saving;
  if (deferred) {
    interrupted = true;
    SetEvent(stopRequested);
  }
  ReleaseSRWLockExclusive(&lock);
  if (!deferred) {
    return FALSE;
  }
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    return TRUE;
  }
  // Closing the console, logging off or shutting down ends the process as soon as this handler
  // returns, so it waits for the save to finish (the system allows a few seconds); the end of the
  // deferral then ends the process itself, before anything else is begun.
  WaitForSingleObject(saveEnded, INFINITE);
  return FALSE;
}

}  // namespace

TInterruptDeferral::TInterruptDeferral() {
  MakeEvents();
  ResetEvent(saveEnded);
  ResetEvent(stopRequested);
  AcquireSRWLockExclusive(&lock);
  saving = true;
  interrupted = false;
  ReleaseSRWLockExclusive(&lock);
  SetConsoleCtrlHandler(HoldBack, TRUE);
}

bool TInterruptDeferral::HeldBack() const {
  AcquireSRWLockShared(&lock);
  const bool held = interrupted;
  ReleaseSRWLockShared(&lock);
  return held;
}

// A held-back request ends the program now, as it would have without the deferral.
TInterruptDeferral::~TInterruptDeferral() {
  AcquireSRWLockExclusive(&lock);
  saving = false;
  const bool stop = interrupted;
  interrupted = false;
  ReleaseSRWLockExclusive(&lock);
  SetEvent(saveEnded);
  SetConsoleCtrlHandler(HoldBack, FALSE);
  if (stop) {
    ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  }
}

HANDLE StopRequestedEvent() {
  MakeEvents();
  return stopRequested;
}

// A drive without a medium or a failing device reports an error to the save instead of asking
// the user in a system dialog.
void PrepareProcessForSaving() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}
