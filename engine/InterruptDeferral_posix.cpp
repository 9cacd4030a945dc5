#include <signal.h>

#include <atomic>

#include "InterruptDeferral.h"

// The requests are caught rather than blocked: a blocked signal is held back only in the thread
// that blocked it, and a toolkit's other threads would still take it and end the program.
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];

// Deferrals do not nest.
struct sigaction previousActions[stopSignalCount];
std::atomic<int> heldBack{0};

void HoldBack(int signal) {
  heldBack = signal;
}

}  // namespace

TInterruptDeferral::TInterruptDeferral() {
  heldBack = 0;
  struct sigaction hold {};
  hold.sa_handler = HoldBack;
  sigfillset(&hold.sa_mask);
  hold.sa_flags = SA_RESTART;
  for (int i = 0; i < stopSignalCount; ++i) {
    sigaction(stopSignals[i], &hold, &previousActions[i]);
  }
}

bool TInterruptDeferral::HeldBack() const {
  return heldBack != 0;
}

// A request that arrived meanwhile takes effect now, as it would have without the deferral: it
// ends the program, or reaches the handler the program had, or is ignored if it was ignored.
TInterruptDeferral::~TInterruptDeferral() {
  for (int i = 0; i < stopSignalCount; ++i) {
    sigaction(stopSignals[i], &previousActions[i], nullptr);
  }
  if (const int signal = heldBack.exchange(0); signal != 0) {
    raise(signal);
  }
}

void PrepareProcessForSaving() {
  signal(SIGXFSZ, SIG_IGN);
}
