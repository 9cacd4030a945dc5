#include <poll.h>
#include <unistd.h>

#include <climits>

#include "ConsoleOutput.h"

bool WriteOutput(std::FILE* stream, const std::string& text, bool waitForRoom) {
  if (waitForRoom) {
    return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
  }
  // Whatever the stream buffered is written by then. A pipe that has room takes a write of up to
  // PIPE_BUF bytes whole; a longer one could wait.
  if (std::fflush(stream) != 0 || text.size() > PIPE_BUF) {
    return false;
  }
  pollfd output{fileno(stream), POLLOUT, 0};
  if (poll(&output, 1, 0) != 1 || (output.revents & POLLOUT) == 0) {
    return false;
  }
  const ssize_t written = write(output.fd, text.data(), text.size());
  return written == static_cast<ssize_t>(text.size());
}
