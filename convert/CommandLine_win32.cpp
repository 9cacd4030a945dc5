#include "CommandLine.h"
#include "WideText.h"

// The wide entry point (linked with -municode): the narrow argv holds the arguments in the ANSI
// code page, which cannot hold every file name. The C runtime splits the UTF-16 command line
// itself; CommandLineToArgvW would bring in shell32 and with it user32, whose processes get no
// console logoff or shutdown event. A lone surrogate in a name stays one (in its three-byte form).
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(Utf8FromWide(argv[i]));
  }
  return RunConverter(arguments);
}
