#include <windows.h>

#include <shellapi.h>

#include "CommandLine.h"

// argv holds the arguments in the ANSI code page, which cannot hold every file name; the
// command line itself is UTF-16.
std::vector<std::string> CommandLineArguments(int, char**) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8.data(), length, nullptr, nullptr);
    utf8.pop_back();
    arguments.push_back(std::move(utf8));
  }
  LocalFree(wide);
  return arguments;
}
