#include <fcntl.h>

#include <cerrno>

#include "CommandLine.h"

int main(int argc, char** argv) {
  // A standard descriptor that the converter was started without is taken by a descriptor that
  // cannot be written, so that no file the converter opens gets its number and its lines; writing
  // to it fails as writing to the closed one would.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      open("/", O_PATH);
    }
  }
  std::vector<TArgument> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back({argv[i]});
  }
  return RunConverter(arguments, {false, "/", "/"});
}
