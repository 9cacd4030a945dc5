#include <windows.h>

#include <shellapi.h>

#include "CommandLine.h"
#include "WideText.h"

// argv holds the arguments in the ANSI code page, which cannot hold every file name; the
// command line itself is UTF-16. A lone surrogate in a name stays one (in its three-byte form).
std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    arguments.push_back(Utf8FromWide(wide[i]));
  }
  LocalFree(wide);
  return arguments;
}
