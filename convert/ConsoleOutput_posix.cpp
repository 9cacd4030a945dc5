#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "ConsoleOutput.h"
#include "FileSystem_posix.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "InterruptDeferral_posix.h"

namespace {

// The requests to stop blocked while it lives, so that one cannot come between the look at
// the deferral and the wait, which lets them through alone.
class TStopSignalsBlocked {
 public:
  TStopSignalsBlocked() {
    const sigset_t signals = StopSignals();
    sigprocmask(SIG_BLOCK, &signals, &previous_);
  }
  ~TStopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  TStopSignalsBlocked(const TStopSignalsBlocked&) = delete;
  TStopSignalsBlocked& operator=(const TStopSignalsBlocked&) = delete;

  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t previous_;
};

// Waits until fd can take a write; where a request to stop is held back, it only looks, and
// gives false where the write would wait.
bool WaitForRoom(int fd, const TInterruptDeferral& deferral, const TStopSignalsBlocked& blocked) {
  for (;;) {
    const timespec atOnce{0, 0};
    pollfd output{fd, POLLOUT, 0};
    const int ready =
        ppoll(&output, 1, deferral.HeldBack() ? &atOnce : nullptr, &blocked.Previous());
    if (ready >= 0) {
      return ready > 0;  // the write itself reports an error or a hang-up
    }
    if (errno != EINTR) {
      RaiseErrno("");
    }
  }
}

}  // namespace

// Written straight to the descriptor: the converter writes nothing through the stream's buffer.
bool WriteOutput(std::FILE* stream, std::string_view text, const TInterruptDeferral* deferral) {
  const int fd = fileno(stream);
  std::optional<TStopSignalsBlocked> blocked;
  if (deferral != nullptr) {
    blocked.emplace();
  }
  while (!text.empty()) {
    if (deferral != nullptr && !WaitForRoom(fd, *deferral, *blocked)) {
      return false;
    }
    // A pipe that has room takes a write of up to PIPE_BUF bytes whole; a longer one could wait.
    const std::size_t piece =
        deferral != nullptr ? std::min<std::size_t>(text.size(), PIPE_BUF) : text.size();
    const ssize_t written = write(fd, text.data(), piece);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      RaiseErrno("");
    }
    if (written == 0) {
      throw EInOutError(ioErrorShortWrite);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}
