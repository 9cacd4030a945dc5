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

// Whether a dry run leaves the times of its folders alone: on Linux its trial file has no name,
// while on Windows it makes and deletes one, which moves its folder's time.
extern const bool DryRunKeepsFolderTimes;
// Whether the table's cases of symbolic links run here: POSIX; under wine, which keeps links
// as its host's, the Windows build does not follow a link that leads nowhere by its text.
extern const bool TableHasSymbolicLinks;
