#include <windows.h>

#include "CommandLine.h"
#include "WideText.h"
#include "Wildcards_win32.h"

// The wide entry point (linked with -municode): the narrow argv holds the arguments in the ANSI
// code page, which cannot hold every file name. The C runtime splits the UTF-16 command line
// itself; CommandLineToArgvW would bring in shell32 and with it user32, whose processes get no
// console logoff or shutdown event. A lone surrogate in a name stays one (in its three-byte form).
// The shell leaves wildcards to the program: an argument with * or ? in its last part that was
// not quoted is expanded, as Windows console programs do, into names that are never taken for
// options; "/?" asks for the help.
int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> given(argv + 1, argv + argc);
  const std::vector<bool> quoted = QuotedArguments(GetCommandLineW(), given);
  std::vector<TArgument> arguments;
  for (std::size_t i = 0; i < given.size(); ++i) {
    if (quoted[i] || given[i] == L"/?") {
      arguments.push_back({Utf8FromWide(given[i])});
      continue;
    }
    const TExpansion expansion = ExpandWildcards(given[i]);
    for (const std::wstring& each : expansion.Names) {
      arguments.push_back({Utf8FromWide(each), expansion.Expanded || expansion.NoMatch != 0,
                           static_cast<std::int32_t>(expansion.NoMatch)});
    }
  }
  // Besides the separators, a colon would make a backup's name a stream of another file.
  return RunConverter(arguments, {true, std::string_view("<>:\"/\\|?*"), std::string_view("\\/:")});
}
