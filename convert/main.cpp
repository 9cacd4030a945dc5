#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "BreedLoader.h"
#include "BreedSave.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "MarkerSearch.h"
#include "RegionTransfer.h"
#include "SaveErrors.h"

namespace {

constexpr int exitSaved = 0;
constexpr int exitRefused = 1;
constexpr int exitFileError = 2;
constexpr int exitUsage = 64;

constexpr const char* usage =
    "usage: quillbrand-convert [-n] DONOR TARGET [TARGET ...]\n"
    "Copies the region from \"; \" to \"talk about me\" of the breed file DONOR over the region\n"
    "of each TARGET and saves each TARGET in place. Both regions must have the same length.\n"
    "Exit status: 0 all saved, 1 a conversion was refused, 2 a file could not be read or\n"
    "written, 64 wrong usage.\n"
    "\n"
    "  -n, --dry-run  load and check every file as a real run does and report each TARGET\n"
    "                 that would be saved, but write, rename or create nothing; the exit\n"
    "                 status is the one a real run would give\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n";

// The state is about 4 MB, so it lives in static storage, zero at start like the window's.
TConverterState state;

// What the converter says of one target: a line on standard output, and on standard error the
// file error's own text where there is one, which the line does not repeat.
struct TOutcome {
  int Status;
  std::string Line;
  std::string Detail;
};

TOutcome FileError(const std::string& path, const std::exception& error, const std::string& line) {
  return {exitFileError, line, "quillbrand-convert: " + path + ": " + ErrorBoxText(error.what())};
}

// Writes the outcome. Where a request to stop is already held back, nothing waits for room in
// a full pipe: what the outputs cannot take at once is left unsaid, so the request takes effect.
bool Say(const TOutcome& outcome, bool waitForRoom) {
  return (outcome.Detail.empty() || WriteOutput(stderr, outcome.Detail + "\n", waitForRoom)) &&
         WriteOutput(stdout, outcome.Line + "\n", waitForRoom);
}

// A save, or its check, that failed before the file was touched.
TOutcome Unwritten(const std::string& target, const std::exception& error) {
  if (dynamic_cast<const ESaveTargetChanged*>(&error) != nullptr) {
    return FileError(target, error,
                     target +
                         ": not converted: another program changed it after it was loaded, so "
                         "nothing was written");
  }
  return FileError(target, error,
                   target + ": not converted: it could not be written and is unchanged");
}

TOutcome SaveOutcome(const std::string& target) {
  try {
    const TSaveMethod method = SaveBreedFile(target, state.Store2);
    return {exitSaved, target + (method == smInPlace ? ": saved in place" : ": saved"), ""};
  } catch (const ESaveIncomplete& error) {
    std::string line = target + ": not converted: it could not be written";
    if (error.PartWritten) {
      line += " completely; its new content is at " + error.NewContentPath;
    } else {
      line += "; ";
      if (!error.OldContentPath.empty()) {
        line += "its old content is at " + error.OldContentPath + " and ";
      }
      line += "its new content is at " + error.NewContentPath;
    }
    return FileError(target, error, line);
  } catch (const ESaveNotFlushed& error) {
    return FileError(target, error, target + ": saved, but it could not be flushed to the disk");
  } catch (const ESaveCopyLeft& error) {
    return FileError(target, error,
                     target + ": saved in place, but its safety copy is left at " + error.CopyPath);
  } catch (const std::exception& error) {
    return Unwritten(target, error);
  }
}

// Loads, locates, transfers and saves one target; gives the exit status it deserves. A dry run
// stops short of the save: it checks only what the save checks before it writes anything.
int ConvertTarget(const std::string& donor, const std::string& target, bool dryRun) {
  try {
    LoadBreedFile(target, state.Store2, nullptr, dryRun ? faWriteChecked : faReadWrite);
  } catch (const std::exception& error) {
    Say(FileError(target, error, target + ": not converted: it could not be read"), true);
    return exitFileError;
  }
  std::tie(state.Start2, state.End2) = LocateRegion(state, state.Store2);

  const TTransferResult result = TransferRegion(state);
  if (result != trCopied) {
    const std::string why = TransferRefusalText(result, state, donor, target);
    Say({exitRefused, target + ": refused: " + why, ""}, true);
    return exitRefused;
  }
  TOutcome outcome;
  if (dryRun) {
    try {
      const TSaveMethod method = CheckBreedFileSavable(target, state.Store2);
      outcome = {exitSaved,
                 target + (method == smInPlace ? ": would be saved in place" : ": would be saved"),
                 ""};
    } catch (const std::exception& error) {
      outcome = Unwritten(target, error);
    }
    Say(outcome, true);
    return outcome.Status;
  }
  // A request to stop that comes during the save takes effect once the save's outcome is known
  // and said, as far as the outputs take it without waiting.
  std::optional<TInterruptDeferral> deferral(std::in_place);
  outcome = SaveOutcome(target);
  const bool said = deferral->HeldBack() && Say(outcome, false);
  deferral.reset();
  if (!said) {
    Say(outcome, true);
  }
  return outcome.Status;
}

}  // namespace

int RunConverter(const std::vector<std::string>& arguments) {
  std::vector<std::string> paths;
  bool options = true;
  bool dryRun = false;
  for (const std::string& argument : arguments) {
    if (options && (argument == "--help" || argument == "-h")) {
      WriteOutput(stdout, usage, true);
      return exitSaved;
    }
    if (options && (argument == "--version" || argument == "-V")) {
      WriteOutput(stdout, "quillbrand-convert " QUILLBRAND_VERSION "\n", true);
      return exitSaved;
    }
    if (options && (argument == "--dry-run" || argument == "-n")) {
      dryRun = true;
    } else if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      WriteOutput(stderr, "quillbrand-convert: unknown option " + argument + "\n" + usage, true);
      return exitUsage;
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.size() < 2) {
    WriteOutput(stderr, usage, true);
    return exitUsage;
  }

  PrepareProcessForSaving();
  const std::string& donor = paths.front();
  try {
    LoadBreedFile(donor, state.Store1, nullptr, dryRun ? faWriteChecked : faReadWrite);
  } catch (const std::exception& error) {
    WriteOutput(stderr, "quillbrand-convert: " + donor + ": " + ErrorBoxText(error.what()) + "\n",
                true);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      WriteOutput(stdout, paths[i] + ": not converted: the donor could not be read\n", true);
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
  }
  return status;
}
