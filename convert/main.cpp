#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "BreedLoader.h"
#include "CommandLine.h"
#include "FileServices.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"

namespace {

constexpr int exitSaved = 0;
constexpr int exitRefused = 1;
constexpr int exitFileError = 2;
constexpr int exitUsage = 64;

constexpr const char* usage =
    "usage: quillbrand-convert DONOR TARGET [TARGET ...]\n"
    "Copies the region from \"; \" to \"talk about me\" of the breed file DONOR over the region\n"
    "of each TARGET and saves each TARGET in place. Both regions must have the same length.\n"
    "Exit status: 0 all saved, 1 a conversion was refused, 2 a file could not be read or\n"
    "written, 64 wrong usage.\n"
    "\n"
    "  -n, --dry-run  load and check every file as a real run does and report each TARGET\n"
    "                 that would be saved, but write, rename or create nothing; the exit\n"
    "                 status is the one a real run would give\n";

// The state is about 4 MB, so it lives in static storage, zero at start like the window's.
TConverterState state;

void ReportFileError(const std::string& path, const std::exception& error) {
  std::fprintf(stderr, "quillbrand-convert: %s: %s\n", path.c_str(),
               ErrorBoxText(error.what()).c_str());
}

// A save of target that failed before the file was touched; gives the exit status.
int ReportUnwritten(const std::string& target, const EInOutError& error) {
  ReportFileError(target, error);
  std::printf("%s: not converted: it could not be written and is unchanged\n", target.c_str());
  std::fflush(stdout);
  return exitFileError;
}

// Loads, locates, transfers and saves one target; gives the exit status it deserves. A dry run
// stops short of the save: it checks only what the save checks before it writes anything.
int ConvertTarget(const std::string& donor, const std::string& target, bool dryRun) {
  try {
    LoadBreedFile(target, state.Store2, nullptr);
  } catch (const EInOutError& error) {
    ReportFileError(target, error);
    std::printf("%s: not converted: it could not be read\n", target.c_str());
    return exitFileError;
  }
  std::tie(state.Start2, state.End2) = LocateRegion(state, state.Store2);

  const TTransferResult result = TransferRegion(state);
  if (result != trCopied) {
    const std::string why = TransferRefusalText(result, state, donor, target);
    std::fprintf(stderr, "quillbrand-convert: %s: %s\n", target.c_str(), why.c_str());
    std::printf("%s: refused: %s\n", target.c_str(), why.c_str());
    return exitRefused;
  }
  if (dryRun) {
    try {
      CheckBreedFileSavable(target);
    } catch (const EInOutError& error) {
      return ReportUnwritten(target, error);
    }
    std::printf("%s: would be saved\n", target.c_str());
    return exitSaved;
  }
  // The outcome is said before a held-back request to stop can end the program.
  const TInterruptDeferral deferral;
  try {
    SaveBreedFile(target, state.Store2);
  } catch (const ESaveIncomplete& error) {
    ReportFileError(target, error);
    std::printf("%s: not converted: it could not be written; ", target.c_str());
    if (!error.OldContentPath.empty()) {
      std::printf("its old content is at %s and ", error.OldContentPath.c_str());
    }
    std::printf("its new content is at %s\n", error.NewContentPath.c_str());
    std::fflush(stdout);
    return exitFileError;
  } catch (const EInOutError& error) {
    return ReportUnwritten(target, error);
  }
  std::printf("%s: saved\n", target.c_str());
  std::fflush(stdout);
  return exitSaved;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  bool options = true;
  bool dryRun = false;
  for (const std::string& argument : CommandLineArguments(argc, argv)) {
    if (options && argument == "--help") {
      std::fputs(usage, stdout);
      return exitSaved;
    }
    if (options && argument == "--version") {
      std::puts("quillbrand-convert " QUILLBRAND_VERSION);
      return exitSaved;
    }
    if (options && (argument == "--dry-run" || argument == "-n")) {
      dryRun = true;
    } else if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      std::fprintf(stderr, "quillbrand-convert: unknown option %s\n%s", argument.c_str(), usage);
      return exitUsage;
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.size() < 2) {
    std::fputs(usage, stderr);
    return exitUsage;
  }

  PrepareProcessForSaving();
  const std::string& donor = paths.front();
  try {
    LoadBreedFile(donor, state.Store1, nullptr);
  } catch (const EInOutError& error) {
    ReportFileError(donor, error);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      std::printf("%s: not converted: the donor could not be read\n", paths[i].c_str());
    }
    return exitFileError;
  }
  std::tie(state.Start1, state.End1) = LocateRegion(state, state.Store1);

  int status = exitSaved;
  for (std::size_t i = 1; i < paths.size(); ++i) {
    const int outcome = ConvertTarget(donor, paths[i], dryRun);
    if (outcome == exitFileError || (outcome == exitRefused && status == exitSaved)) {
      status = outcome;
    }
    std::fflush(stdout);
  }
  return status;
}
