#include <signal.h>

#include <initializer_list>

#include "InterruptDeferral.h"

namespace {

// The program is single-threaded and deferrals do not nest.
sigset_t previousMask;

}  // namespace

TInterruptDeferral::TInterruptDeferral() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    sigaddset(&stopSignals, signal);
  }
  sigprocmask(SIG_BLOCK, &stopSignals, &previousMask);
}

// A signal that arrived meanwhile is delivered as soon as the old mask is back.
TInterruptDeferral::~TInterruptDeferral() {
  sigprocmask(SIG_SETMASK, &previousMask, nullptr);
}

void PrepareProcessForSaving() {
  signal(SIGXFSZ, SIG_IGN);
}
