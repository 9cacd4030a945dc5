#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "InterruptDeferral.h"

// Requests to stop that come while a save runs, in a process with more threads than the saving
// one, as a toolkit's program has.
namespace {

// In a forked child: another thread runs, a deferral is made, the request comes, the child
// writes "saved" to the pipe and ends the deferral. Gives the child's status and what it wrote.
std::pair<int, std::string> StopDuringDeferral(int signal, bool ignored) {
  int pipeFds[2];
  EXPECT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    if (ignored) {
      ::signal(signal, SIG_IGN);
    }
    std::thread other([] { std::this_thread::sleep_for(std::chrono::seconds(2)); });
    other.detach();
    {
      const TInterruptDeferral deferral;
      kill(getpid(), signal);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      [[maybe_unused]] const ssize_t written = write(pipeFds[1], "saved", 5);
    }
    _exit(0);
  }
  close(pipeFds[1]);
  std::string seen;
  char buffer[16];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return {status, seen};
}

TEST(InterruptDeferralTest, RequestTakesEffectOnceTheDeferralEnds) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    const auto [status, seen] = StopDuringDeferral(signal, false);
    EXPECT_EQ(seen, "saved");
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
  }
}

TEST(InterruptDeferralTest, IgnoredRequestStaysIgnored) {
  const auto [status, seen] = StopDuringDeferral(SIGHUP, true);
  EXPECT_EQ(seen, "saved");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
