#pragma once

#include <windows.h>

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
