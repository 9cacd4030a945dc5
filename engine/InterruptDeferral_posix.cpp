#include <signal.h>

#include <atomic>

#include "InterruptDeferral.h"
#include "InterruptDeferral_posix.h"

// The requests are caught rather than blocked: a blocked signal is held back only in the thread
// that blocked it, and a toolkit's other threads would still take it and end the program.
namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];

// Deferrals do not nest. A request that the program ignores is left ignored: it is never held
// back, so it never cuts short what is written while the deferral lives.
struct sigaction previousActions[stopSignalCount];
bool caught[stopSignalCount];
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
    caught[i] = sigaction(stopSignals[i], nullptr, &previousActions[i]) == 0 &&
                previousActions[i].sa_handler != SIG_IGN &&
                sigaction(stopSignals[i], &hold, nullptr) == 0;
  }
}

bool TInterruptDeferral::HeldBack() const {
  return heldBack != 0;
}

// A request that arrived meanwhile takes effect now, as it would have without the deferral: it
// ends the program, or reaches the handler the program had.
TInterruptDeferral::~TInterruptDeferral() {
  for (int i = 0; i < stopSignalCount; ++i) {
    if (caught[i]) {
      sigaction(stopSignals[i], &previousActions[i], nullptr);
    }
  }
  if (const int signal = heldBack.exchange(0); signal != 0) {
    raise(signal);
  }
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : stopSignals) {
    sigaddset(&signals, signal);
  }
  return signals;
}

void PrepareProcessForSaving() {
  signal(SIGXFSZ, SIG_IGN);
}
