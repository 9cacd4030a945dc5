#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "RunProcess.h"

// As RunProcess, but the program's standard output and error go to the given inheritable handles
// (a file, a console's screen buffer) where they are not null, and the result holds the bytes
// written to the pipes as they stand, line ends and all.
TProcessResult RunProcessAsWritten(const std::vector<std::string>& command, HANDLE out = nullptr,
                                   HANDLE err = nullptr);

// As RunProcessAsWritten, with the command line as it is given, unquoted parts and all.
TProcessResult RunCommandLine(std::wstring commandLine, HANDLE out = nullptr, HANDLE err = nullptr);

// A program started with its arguments, its standard output going to the file at output, that runs
// until it ends or is killed; killed, where it still runs, when this ends.
class TStartedProcess {
 public:
  TStartedProcess(const std::vector<std::string>& command, const std::wstring& output);
  ~TStartedProcess();
  TStartedProcess(const TStartedProcess&) = delete;
  TStartedProcess& operator=(const TStartedProcess&) = delete;

  // Waits until ready() holds, true, or until the program has ended, false (or a minute passed).
  bool WaitUntil(const std::function<bool()>& ready);
  // Kills the program at once, as a crash would end it, and waits until it has gone.
  void Kill();
  // The program's exit code, once it has ended.
  int ExitCode() const;

 private:
  HANDLE process_ = nullptr;
};
