#include "CommandLine.h"

int main(int argc, char** argv) {
  return RunConverter(std::vector<std::string>(argv + 1, argv + argc));
}
