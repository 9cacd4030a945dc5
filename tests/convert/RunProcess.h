#pragma once

#include <string>
#include <vector>

struct TProcessResult {
  int ExitCode;  // -1 when the process did not exit normally
  std::string Out;
  std::string Err;
};

// Runs the program with its arguments and waits for it. As an ordinary user, an administrator
// runs it without the override of file permissions.
TProcessResult RunProcess(const std::vector<std::string>& command, bool asOrdinaryUser = false);

// As RunProcess, with the environment changed: each "NAME=VALUE" set, each bare "NAME" unset.
TProcessResult RunProcessWith(const std::vector<std::string>& command,
                              const std::vector<std::string>& environment);
