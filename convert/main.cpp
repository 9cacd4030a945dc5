#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "BackupCopy.h"
#include "BreedLoader.h"
#include "BreedSave.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"
#include "ConverterOptions.h"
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
      failed_ = true;
      if (stream == stdout && !outputFailed_) {
        outputFailed_ = true;
        Write(stderr, "quillbrand-convert: standard output: " + ErrorBoxText(error.what()) + "\n");
      }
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
  bool outputFailed_ = false;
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
    if (error.WrittenWhole) {
      return FileError(target, error,
                       target +
                           ": written, but it could not be flushed to the disk; its new content "
                           "is also at " +
                           error.NewContentPath);
    }
    return FileError(target, error,
                     target +
                         ": not converted: it could not be written completely; its new "
                         "content is at " +
                         error.NewContentPath);
  } catch (const ESaveNotFlushed& error) {
    return FileError(target, error, target + ": saved, but it could not be flushed to the disk");
  } catch (const ESaveCopyLeft& error) {
    return FileError(target, error,
                     target + ": saved in place, but its safety copy is left at " + error.CopyPath);
  } catch (const std::exception& error) {
    return Unwritten(target, error);
  }
}

// How the targets' old content is kept, where it is.
struct TBackups {
  TBackupControl Control = bcNone;
  std::string Suffix;
};

// Whether name leads to the donor as it was loaded, which a backup must not replace.
bool IsTheDonor(const std::string& name) {
  if (!state.Store1.Identity.Known) {
    return false;
  }
  try {
    TBreedFile file(name, faReadOnly);
    return file.Identity() == state.Store1.Identity;
  } catch (const std::exception&) {
    return false;
  }
}

// The outcome of a target whose backup at name could not be made.
TOutcome BackupNotMade(const std::string& target, const std::string& name,
                       const std::exception& error) {
  return FileError(name, error,
                   target + ": not converted: its backup could not be made, so it is unchanged");
}

// What the line of a target whose old content has a backup adds.
std::string BackupNote(const std::string& name, bool dryRun) {
  return (dryRun ? "; its backup would be at " : "; its backup is at ") + name;
}

// Loads, locates, transfers and saves one target; gives the exit status it deserves. A dry run
// stops short of the save: it checks only what the save and the backup check before they write
// anything, and makes no backup.
int ConvertTarget(const std::string& donor, const std::string& target, bool dryRun,
                  const TBackups& backups) {
  try {
    LoadBreedFile(target, state.Store2, nullptr, dryRun ? faWriteChecked : faReadWrite);
  } catch (const std::exception& error) {
    const TLoadFailure cause = CauseOfLoadFailure(target, error, true);
    outputs.Say(
        FileError(target, error, target + ": not converted: " + LoadFailureText(cause, false)));
    return exitFileError;
  }
  std::tie(state.Start2, state.End2) = LocateRegion(state, state.Store2);

  // The backup holds the target as it was loaded, which is what the save replaces.
  std::vector<std::uint8_t> old;
  if (backups.Control != bcNone) {
    old.assign(state.Store2.Bytes.begin(), state.Store2.Bytes.begin() + state.Store2.Length);
  }
  const TTransferResult result = TransferRegion(state);
  if (result != trCopied) {
    const std::string why = TransferRefusalText(result, state, donor, target);
    outputs.Say({exitRefused, target + ": refused: " + why, ""});
    return exitRefused;
  }
  // A backup is made only for a target that the save would not refuse before writing.
  std::optional<TBackupPlace> place;
  if (dryRun || backups.Control != bcNone) {
    TSaveMethod method = smReplace;
    try {
      method = CheckBreedFileSavable(target, state.Store2);
    } catch (const std::exception& error) {
      outputs.Say(Unwritten(target, error));
      return exitFileError;
    }
    if (backups.Control != bcNone) {
      place = BackupPlace(target, backups.Control, backups.Suffix);
      if (!place->Numbered && IsTheDonor(place->Name)) {
        outputs.Say({exitRefused,
                     target + ": refused: Its backup " + place->Name +
                         " would replace the donor, so nothing was converted.",
                     ""});
        return exitRefused;
      }
      // Replacing the target's own file, or another name of it, would part the file from what
      // the save keeps: its name, its links, its attributes.
      if (!place->Numbered && BackupWouldReplace(place->Name, state.Store2.Identity)) {
        outputs.Say({exitRefused,
                     target + ": refused: Its backup " + place->Name + " would replace " + target +
                         " itself, so nothing was converted.",
                     ""});
        return exitRefused;
      }
      if (dryRun) {
        try {
          CheckBackup(target, *place);
        } catch (const std::exception& error) {
          outputs.Say(BackupNotMade(target, place->Name, error));
          return exitFileError;
        }
      }
    }
    if (dryRun) {
      std::string line =
          target + (method == smInPlace ? ": would be saved in place" : ": would be saved");
      if (place) {
        line += BackupNote(place->Name, true);
      }
      outputs.Say({exitSaved, line, ""});
      return exitSaved;
    }
  }
  // A request to stop that comes during the backup or the save takes effect once the outcome is
  // known and said, as far as the outputs take it without waiting: it ends the converter as the
  // deferral ends, for the converter has no handler of its own and leaves an ignored one ignored.
  const TInterruptDeferral deferral;
  std::string backup;
  std::optional<TOutcome> unflushed;
  if (place) {
    try {
      backup = MakeBackup(target, *place, old);
    } catch (const EBackupNotFlushed& error) {
      // The backup is whole at its name, so the save goes on; only its name could still be lost.
      backup = error.Name;
      unflushed = FileError(backup, error, "");
    } catch (const std::exception& error) {
      outputs.Say(BackupNotMade(target, place->Name, error), &deferral);
      return exitFileError;
    }
  }
  TOutcome outcome = SaveOutcome(target);
  if (!backup.empty()) {
    outcome.Line += BackupNote(backup, false);
  }
  if (unflushed) {
    outcome.Status = exitFileError;
    outcome.Line += ", but it could not be flushed to the disk";
    outcome.Detail = unflushed->Detail + (outcome.Detail.empty() ? "" : "\n" + outcome.Detail);
  }
  outputs.Say(outcome, &deferral);
  return outcome.Status;
}

}  // namespace

int RunConverter(const std::vector<std::string>& arguments,
                 const TCommandLineConventions& conventions) {
  const TConverterOptions options = ReadOptions(arguments, conventions);
  switch (options.Action) {
    case TConverterOptions::caHelp:
      outputs.Write(stdout, HelpText(conventions));
      return outputs.Failed() ? exitFileError : exitSaved;
    case TConverterOptions::caVersion:
      outputs.Write(stdout, "quillbrand-convert " QUILLBRAND_VERSION "\n");
      return outputs.Failed() ? exitFileError : exitSaved;
    case TConverterOptions::caWrongUsage:
      outputs.Write(
          stderr,
          (options.Complaint.empty() ? "" : "quillbrand-convert: " + options.Complaint + "\n") +
              HelpText(conventions));
      return exitUsage;
    case TConverterOptions::caConvert:
      break;
  }
  const std::vector<std::string>& paths = options.Paths;
  const TBackups backups{options.Backup, options.Suffix};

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
    const int outcome = ConvertTarget(donor, paths[i], options.DryRun, backups);
    if (outcome == exitFileError || (outcome == exitRefused && status == exitSaved)) {
      status = outcome;
    }
  }
  return outputs.Failed() ? exitFileError : status;
}
