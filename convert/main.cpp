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
#include "LoadFailure.h"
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
// Where "/?" asks for the help too, the help says so.
constexpr const char* usageWithSlash = "  /?             the same as --help\n";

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

// The converter's two outputs. A line that could not be written makes the run a failure, and the
// first such failure of standard output is said on standard error, as far as that takes it.
class TOutputs {
 public:
  // Gives false where a request to stop that the deferral holds back cut the text short.
  bool Write(std::FILE* stream, const std::string& text,
             const TInterruptDeferral* deferral = nullptr) {
    try {
      return WriteOutput(stream, text, deferral);
    } catch (const std::exception& error) {
      if (!failed_ && stream == stdout) {
        failed_ = true;
        Write(stderr, "quillbrand-convert: standard output: " + ErrorBoxText(error.what()) + "\n");
      }
      failed_ = true;
      return true;
    }
  }

  // Says the outcome: the error's text on standard error, and the line on standard output even
  // where standard error fails.
  bool Say(const TOutcome& outcome, const TInterruptDeferral* deferral = nullptr) {
    return (outcome.Detail.empty() || Write(stderr, outcome.Detail + "\n", deferral)) &&
           Write(stdout, outcome.Line + "\n", deferral);
  }

  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

TOutputs outputs;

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
  } catch (const std::exception& error) {
    return Unwritten(target, error);
  }
}

// Loads, locates, transfers and saves one target; gives the exit status it deserves. A dry run
// stops short of the save: it checks only what the save checks before it writes anything.
int ConvertTarget(const std::string& donor, const std::string& target, bool dryRun) {
  try {
    LoadBreedFile(target, state.Store2, nullptr);
  } catch (const std::exception& error) {
    const TLoadFailure cause = CauseOfLoadFailure(target, error, true);
    outputs.Say(
        FileError(target, error, target + ": not converted: " + LoadFailureText(cause, false)));
    return exitFileError;
  }
  std::tie(state.Start2, state.End2) = LocateRegion(state, state.Store2);

  const TTransferResult result = TransferRegion(state);
  if (result != trCopied) {
    const std::string why = TransferRefusalText(result, state, donor, target);
    outputs.Say({exitRefused, target + ": refused: " + why, ""});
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
    outputs.Say(outcome);
    return outcome.Status;
  }
  // A request to stop that comes during the save takes effect once the save's outcome is known
  // and said, as far as the outputs take it without waiting: it ends the converter as the
  // deferral ends, for the converter has no handler of its own and leaves an ignored one ignored.
  const TInterruptDeferral deferral;
  outcome = SaveOutcome(target);
  outputs.Say(outcome, &deferral);
  return outcome.Status;
}

}  // namespace

int RunConverter(const std::vector<std::string>& arguments, bool slashQuestionAsksForHelp) {
  std::vector<std::string> paths;
  bool options = true;
  bool dryRun = false;
  for (const std::string& argument : arguments) {
    if (options && (argument == "--help" || argument == "-h" ||
                    (slashQuestionAsksForHelp && argument == "/?"))) {
      outputs.Write(stdout, std::string(usage) + (slashQuestionAsksForHelp ? usageWithSlash : ""));
      return outputs.Failed() ? exitFileError : exitSaved;
    }
    if (options && (argument == "--version" || argument == "-V")) {
      outputs.Write(stdout, "quillbrand-convert " QUILLBRAND_VERSION "\n");
      return outputs.Failed() ? exitFileError : exitSaved;
    }
    if (options && (argument == "--dry-run" || argument == "-n")) {
      dryRun = true;
    } else if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument.front() == '-') {
      outputs.Write(stderr, "quillbrand-convert: unknown option " + argument + "\n" + usage);
      return exitUsage;
    } else {
      paths.emplace_back(argument);
    }
  }
  if (paths.size() < 2) {
    outputs.Write(stderr, usage);
    return exitUsage;
  }

  PrepareProcessForSaving();
  const std::string& donor = paths.front();
  try {
    // The donor is only read, so a donor that may not be written (on a CD, say) serves too.
    LoadBreedFile(donor, state.Store1, nullptr, faReadOnly);
  } catch (const std::exception& error) {
    outputs.Write(stderr,
                  "quillbrand-convert: " + donor + ": " + ErrorBoxText(error.what()) + "\n");
    const std::string why = LoadFailureText(CauseOfLoadFailure(donor, error, false), true);
    for (std::size_t i = 1; i < paths.size(); ++i) {
      outputs.Write(stdout, paths[i] + ": not converted: " + why + "\n");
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
  return outputs.Failed() ? exitFileError : status;
}
