#include <cstdio>
#include <string_view>

#include "StandardOptions.h"

namespace {

constexpr const char* help =
    "usage: quillbrand [--help | --version]\n"
    "Opens the window \"Ostrel's Quillbrand\", which gives a Petz breed file the region of\n"
    "another. It takes no file names and ignores other arguments; quillbrand-convert converts\n"
    "breed files on the command line. See man quillbrand and man quillbrand-convert.\n"
    "\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

int Print(const char* text) {
  if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    std::fputs("quillbrand: standard output could not be written\n", stderr);
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<int> AnswerStandardOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      break;
    }
    if (argument == "--help") {
      return Print(help);
    }
    if (argument == "--version") {
      return Print("quillbrand " QUILLBRAND_VERSION "\n");
    }
  }
  return std::nullopt;
}
