#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "BackupCopy.h"
#include "BreedFile.h"
#include "BreedLoader.h"
#include "BreedSave.h"
#include "CommandLine.h"
#include "ConsoleOutput.h"
#include "ConverterOptions.h"
#include "InOutError.h"
#include "InterruptDeferral.h"
#include "LoadFailure.h"
#include "MarkerSearch.h"
#include "NameCase.h"
#include "PathKind.h"
#include "RegionTransfer.h"
#include "SaveErrors.h"
#include "ShownName.h"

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

// The file error's text, with the name that it may hold (a safety copy's) shown as a line shows
// names.
std::string ErrorText(const std::exception& error) {
  std::string text = ErrorBoxText(error.what());
  std::string named;
  if (const auto* incomplete = dynamic_cast<const ESaveIncomplete*>(&error)) {
    named = incomplete->NewContentPath;
  } else if (const auto* copyLeft = dynamic_cast<const ESaveCopyLeft*>(&error)) {
    named = copyLeft->CopyPath;
  }
  if (const std::size_t at = named.empty() ? std::string::npos : text.find(named);
      at != std::string::npos) {
    text.replace(at, named.size(), ShownName(named));
  }
  return text;
}

TOutcome FileError(const std::string& path, const std::exception& error, const std::string& line) {
  return {exitFileError, line, "quillbrand-convert: " + ShownName(path) + ": " + ErrorText(error)};
}

// The converter's two outputs. A line that could not be written makes the run a failure, and the
// first such failure of standard output is said on standard error, as far as that takes it.
class TOutputs {
 public:
  // Gives false where a request to stop that the deferral holds back cut the text short. Names
  // in the text are shown already; a control character that still stands in it is written as
  // \ooo, so that no text can forge a line or reach a terminal as a command.
  bool Write(std::FILE* stream, const std::string& text,
             const TInterruptDeferral* deferral = nullptr) {
    try {
      return WriteOutput(stream, WithoutControls(text), deferral);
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
  const std::string shown = ShownName(target);
  if (dynamic_cast<const ESaveTargetChanged*>(&error) != nullptr) {
    return FileError(target, error,
                     shown +
                         ": not converted: another program changed it after it was loaded, so "
                         "nothing was written");
  }
  return FileError(target, error,
                   shown + ": not converted: it could not be written and is unchanged");
}

// The outcome of a target whose backup at name could not be made.
TOutcome BackupNotMade(const std::string& target, const std::string& name,
                       const std::exception& error) {
  return FileError(
      name, error,
      ShownName(target) + ": not converted: its backup could not be made, so it is unchanged");
}

TOutcome SaveOutcome(const std::string& target, TSaveBackup* backup) {
  const std::string shown = ShownName(target);
  try {
    const TSaveMethod method = SaveBreedFile(target, state.Store2, backup);
    return {exitSaved, shown + (method == smInPlace ? ": saved in place" : ": saved"), ""};
  } catch (const ESaveIncomplete& error) {
    if (error.WrittenWhole) {
      return FileError(target, error,
                       shown +
                           ": written, but it could not be flushed to the disk; its new content "
                           "is also at " +
                           ShownName(error.NewContentPath));
    }
    return FileError(target, error,
                     shown +
                         ": not converted: it could not be written completely; its new "
                         "content is at " +
                         ShownName(error.NewContentPath));
  } catch (const ESaveNotFlushed& error) {
    return FileError(target, error, shown + ": saved, but it could not be flushed to the disk");
  } catch (const ESaveCopyLeft& error) {
    return FileError(
        target, error,
        shown + ": saved in place, but its safety copy is left at " + ShownName(error.CopyPath));
  } catch (const EBackupNotMade& error) {
    return BackupNotMade(target, backup->Place.Name, error);
  } catch (const std::exception& error) {
    return Unwritten(target, error);
  }
}

// How the targets' old content is kept, where it is.
struct TBackups {
  TBackupControl Control = bcNone;
  std::string Suffix;
};

// The file at name as it is now, where it can be opened for reading.
std::optional<TFileIdentity> IdentityAt(const std::string& name) {
  try {
    return TBreedFile(name, faReadOnly).Identity();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Whether the file at name holds what the donor held as it was loaded, byte for byte.
bool HoldsTheDonorsContent(const std::string& name) {
  try {
    TBreedFile file(name, faReadOnly);
    if (file.Size() != state.Store1.Length) {
      return false;
    }
    std::array<std::uint8_t, ReadChunkSize> chunk{};
    for (TBytePosition at = 0; at < state.Store1.Length;) {
      const std::int32_t count =
          file.Read(chunk.data(), std::min<std::int32_t>(ReadChunkSize, state.Store1.Length - at));
      if (count <= 0 ||
          !std::equal(chunk.begin(), chunk.begin() + count, state.Store1.Bytes.begin() + at)) {
        return false;
      }
      at += count;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// What a simple backup at name would replace of the donor's: the donor itself (by its volume and
// number, which stay while its change time moves), or, where the file system cannot tell files
// apart by their numbers, a file that holds what the donor holds and may be the donor by another
// spelling.
enum TDonorAtName { dnNotTheDonor, dnTheDonor, dnMaybeTheDonor };

TDonorAtName DonorAt(const std::string& name) {
  if (!state.Store1.Identity.Known || !NameIsTaken(name)) {
    return dnNotTheDonor;
  }
  if (BackupWouldReplace(name, state.Store1.Identity)) {
    return dnTheDonor;
  }
  return !NumbersTellFilesApart(name) && HoldsTheDonorsContent(name) ? dnMaybeTheDonor
                                                                     : dnNotTheDonor;
}

// What the line of a target whose old content has a backup adds.
std::string BackupNote(const std::string& name, bool dryRun) {
  return (dryRun ? "; its backup would be at " : "; its backup is at ") + ShownName(name);
}

TOutcome Refused(const std::string& target, const std::string& why) {
  return {exitRefused, ShownName(target) + ": refused: " + why, ""};
}

// A target passed over, which leaves the exit status as it is.
TOutcome Skipped(const std::string& target, const std::string& why) {
  return {exitSaved, ShownName(target) + ": skipped: " + why, ""};
}

// What the run has met so far of its own files: the targets, the files they were when loaded and
// are now, and the backups it made (in a dry run, would make). A file is looked at only where a
// question needs it, and once until the run changes it.
class TRunFiles {
 public:
  TRunFiles(const std::vector<TArgument>& targets, const TCommandLineConventions& conventions,
            const std::string& suffix)
      : conventions_(conventions), suffix_(suffix) {
    for (const TArgument& target : targets) {
      targets_.push_back({target.Text, std::nullopt, std::nullopt, false});
    }
  }

  // The target of index as it was loaded; its conversion, which may have made it another file.
  void Loaded(std::size_t index, const TFileIdentity& identity) {
    targets_[index].Loaded = identity;
  }
  void Done(std::size_t index) {
    targets_[index].Now.reset();
    targets_[index].NowLooked = false;
  }
  void BackupMade(std::size_t index, const std::string& name, bool dryRun) {
    backups_.push_back({name, dryRun ? std::nullopt : IdentityAt(name), index});
  }

  // The earlier target that the file of index, as loaded, is too.
  std::optional<std::string> NamedBefore(std::size_t index) {
    const TTarget& target = targets_[index];
    for (std::size_t i = 0; i < index; ++i) {
      TTarget& earlier = targets_[i];
      if (earlier.Name == target.Name || OneBySpelling(earlier.Name, target.Name) ||
          (target.Loaded &&
           (IsOf(earlier.Loaded, *target.Loaded) || IsOf(Now(earlier), *target.Loaded)))) {
        return earlier.Name;
      }
    }
    return std::nullopt;
  }

  // The target whose backup the file of index is: one this run made (or in a dry run would
  // make) by that name or of that file, or one there already beside another target, named as
  // its backups are (the suffix, or ".~N~"; by another spelling where that is the same file).
  // A file that is such a backup by another name (a hard link, or a symbolic link followed, to
  // it; one that leads to where a dry run's backup would be) is that backup too, but for the
  // donor, whose conversion changes nothing.
  std::optional<std::string> BackupOf(std::size_t index) {
    const TTarget& target = targets_[index];
    for (const TBackup& backup : backups_) {
      if (backup.Name == target.Name || OneBySpelling(backup.Name, target.Name) ||
          (target.Loaded && IsOf(backup.Identity, *target.Loaded)) ||
          (!backup.Identity && LinkLeadsTo(target.Name) == backup.Name)) {
        return targets_[backup.Of].Name;
      }
    }
    if (target.Loaded &&
        !(state.Store1.Identity.Known && SameFile(state.Store1.Identity, *target.Loaded))) {
      for (const TOlderBackup& older : OlderBackups()) {
        if (targets_[older.Of].Name != target.Name && SameFile(older.Identity, *target.Loaded)) {
          return targets_[older.Of].Name;
        }
      }
    }
    const std::string_view name = NameIn(target.Name);
    for (const TTarget& other : targets_) {
      const std::string_view otherName = NameIn(other.Name);
      if (other.Name == target.Name) {
        continue;
      }
      // The rest is ".~N~" from its last ".~", or the suffix, whose letters in another case may
      // take up to three times its bytes (K and the Kelvin sign), so each such end is tried.
      const std::size_t numberedEnd = name.rfind(".~");
      const std::size_t first =
          name.size() > 3 * suffix_.size() ? name.size() - 3 * suffix_.size() : 1;
      for (std::size_t end = std::min(first, numberedEnd); end < name.size(); ++end) {
        if (end == 0 || (end < first && end != numberedEnd)) {
          continue;
        }
        const std::string_view rest = name.substr(end);
        const bool numbered = !BackupNumberIn(rest).empty();
        if ((!numbered && !SameIgnoringCase(rest, suffix_)) ||
            !SameIgnoringCase(name.substr(0, end), otherName)) {
          continue;
        }
        const std::string backupName = other.Name + (numbered ? std::string(rest) : suffix_);
        if (backupName == target.Name || OneBySpelling(backupName, target.Name) ||
            (target.Loaded && BackupWouldReplace(backupName, *target.Loaded))) {
          return other.Name;
        }
      }
    }
    return std::nullopt;
  }

  // The other target that a simple backup of index at name would replace.
  std::optional<std::string> TargetAt(std::size_t index, const std::string& name) {
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      TTarget& other = targets_[i];
      if (i == index || other.Name == targets_[index].Name) {
        continue;
      }
      if (other.Name == name || OneBySpelling(other.Name, name)) {
        return other.Name;
      }
      if (const std::optional<TFileIdentity>& now = Now(other);
          now && BackupWouldReplace(name, *now)) {
        return other.Name;
      }
    }
    return std::nullopt;
  }

 private:
  struct TTarget {
    std::string Name;
    std::optional<TFileIdentity> Loaded;
    std::optional<TFileIdentity> Now;
    bool NowLooked;
  };
  struct TBackup {
    std::string Name;
    std::optional<TFileIdentity> Identity;
    std::size_t Of;
  };

  struct TOlderBackup {
    TFileIdentity Identity;
    std::size_t Of;
  };

  // The backups that the targets had before the run (the simple one by the run's suffix, and the
  // numbered ones), each folder read once; looked at when first needed, before any backup of
  // the run is made.
  const std::vector<TOlderBackup>& OlderBackups() {
    if (olderBackups_) {
      return *olderBackups_;
    }
    olderBackups_.emplace();
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
      const std::string& name = targets_[i].Name;
      const std::string_view own = NameIn(name);
      const std::string folder = name.substr(0, name.size() - own.size());
      auto listed = std::find_if(folders.begin(), folders.end(),
                                 [&](const auto& each) { return each.first == folder; });
      if (listed == folders.end()) {
        folders.emplace_back(folder, NamesBeside(name));
        listed = folders.end() - 1;
      }
      std::vector<std::string> backups{name + suffix_};
      for (const std::string& each : listed->second) {
        if (each.size() > own.size() && each.starts_with(own) &&
            !BackupNumberIn(std::string_view(each).substr(own.size())).empty()) {
          backups.push_back(folder + each);
        }
      }
      for (const std::string& backup : backups) {
        if (const std::optional<TFileIdentity> identity = IdentityAt(backup)) {
          olderBackups_->push_back({*identity, i});
        }
      }
    }
    return *olderBackups_;
  }

  static const std::optional<TFileIdentity>& Now(TTarget& target) {
    if (!target.NowLooked) {
      target.Now = IdentityAt(target.Name);
      target.NowLooked = true;
    }
    return target.Now;
  }
  // Whether two names that differ in the case of their letters alone are one file: on a file
  // system whose numbers cannot tell files apart, where both names lead to a file and no folder
  // on the way lists both spellings of a part in which they differ (a folder that ignores case
  // finds a file by either and lists one; one that lists both holds two files).
  bool OneBySpelling(const std::string& one, const std::string& other) const {
    if (one == other || !SameIgnoringCase(one, other) || NumbersTellFilesApart(one) ||
        !NameIsTaken(one) || !NameIsTaken(other)) {
      return false;
    }
    const std::string_view separators = conventions_.Separators;
    for (std::size_t start = 0, otherStart = 0;;) {
      const std::size_t end = one.find_first_of(separators, start);
      const std::size_t otherEnd = other.find_first_of(separators, otherStart);
      const std::string part = one.substr(start, end - start);
      const std::string otherPart = other.substr(otherStart, otherEnd - otherStart);
      const std::string folder = one.substr(0, start);
      if (part != otherPart && ListedAsSpelt(folder + part) && ListedAsSpelt(folder + otherPart)) {
        return false;
      }
      if (end == std::string::npos || otherEnd == std::string::npos) {
        return true;
      }
      start = end + 1;
      otherStart = otherEnd + 1;
    }
  }
  static bool IsOf(const std::optional<TFileIdentity>& one, const TFileIdentity& other) {
    return one && SameFile(*one, other);
  }
  std::string_view NameIn(const std::string& path) const {
    const std::size_t separator = path.find_last_of(conventions_.Separators);
    return std::string_view(path).substr(separator == std::string::npos ? 0 : separator + 1);
  }
  const TCommandLineConventions& conventions_;
  std::string suffix_;
  std::vector<TTarget> targets_;
  std::vector<TBackup> backups_;
  std::optional<std::vector<TOlderBackup>> olderBackups_;
};

// Where the backup of target goes: an older simple backup under the existing control is kept,
// the new one numbered, so that a second conversion never costs the content before the first.
TBackupPlace PlaceOfBackup(const std::string& target, const TBackups& backups) {
  const TBackupPlace place = BackupPlace(target, backups.Control, backups.Suffix);
  if (backups.Control == bcExisting && !place.Numbered && NameIsTaken(place.Name)) {
    return BackupPlace(target, bcNumbered, backups.Suffix);
  }
  return place;
}

// Loads, locates, transfers and saves the target of index, and gives its outcome. A dry run stops
// short of the save: it checks only what the save and the backup check before they write
// anything, and makes no backup. Before the backup is made a deferral is put in place, which holds
// back a request to stop until the outcome is said.
TOutcome ConvertTarget(const std::string& donor, const std::vector<TArgument>& targets,
                       std::size_t index, bool dryRun, const TBackups& backups, TRunFiles& run,
                       std::optional<TInterruptDeferral>& deferral) {
  const TArgument& argument = targets[index];
  const std::string& target = argument.Text;
  const std::string shown = ShownName(target);
  // A wildcard that matched nothing says what a shell's pattern that a name then stands for does.
  if (argument.NoMatch != 0) {
    return FileError(target, EInOutError(argument.NoMatch),
                     shown + ": not converted: " + LoadFailureText(lfUnreadable, false));
  }
  if (const std::optional<std::string> of = run.BackupOf(index)) {
    return Skipped(target, "it is a backup of " + ShownName(*of) + ", a target of this run");
  }
  try {
    LoadBreedFile(target, state.Store2, nullptr, dryRun ? faWriteChecked : faReadWrite);
  } catch (const std::exception& error) {
    const TLoadFailure cause = CauseOfLoadFailure(target, error, true);
    return FileError(target, error, shown + ": not converted: " + LoadFailureText(cause, false));
  }
  run.Loaded(index, state.Store2.Identity);
  if (const std::optional<std::string> before = run.NamedBefore(index)) {
    return Skipped(target, "it is the same file as " + ShownName(*before) + ", named before");
  }
  if (const std::optional<std::string> of = run.BackupOf(index)) {
    return Skipped(target, "it is a backup of " + ShownName(*of) + ", a target of this run");
  }
  std::tie(state.Start2, state.End2) = LocateRegion(state, state.Store2);

  const TTransferResult result = TransferRegion(state);
  if (result != trCopied) {
    return Refused(target, TransferRefusalText(result, state, ShownName(donor), shown));
  }
  // The save makes the backup of the target as it was loaded after every check that can refuse,
  // right before the file changes; a dry run checks as the save does.
  std::optional<TBackupPlace> place;
  if (dryRun || backups.Control != bcNone) {
    TSaveMethod method = smReplace;
    if (dryRun) {
      try {
        method = CheckBreedFileSavable(target, state.Store2);
      } catch (const std::exception& error) {
        return Unwritten(target, error);
      }
    }
    if (backups.Control != bcNone) {
      place = PlaceOfBackup(target, backups);
      const std::string backup = ShownName(place->Name);
      if (!place->Numbered) {
        switch (DonorAt(place->Name)) {
          case dnTheDonor:
            return Refused(target, "Its backup " + backup +
                                       " would replace the donor, so nothing was converted.");
          case dnMaybeTheDonor:
            return Refused(target, "Its backup " + backup +
                                       " holds what the donor holds and may be the donor by "
                                       "another name, so nothing was converted.");
          case dnNotTheDonor:
            break;
        }
        // Replacing the target's own file, or another name of it, would part the file from what
        // the save keeps: its name, its links, its attributes.
        if (BackupWouldReplace(place->Name, state.Store2.Identity)) {
          return Refused(target, "Its backup " + backup + " would replace " + shown +
                                     " itself, so nothing was converted.");
        }
        if (const std::optional<std::string> other = run.TargetAt(index, place->Name)) {
          return Refused(target, "Its backup " + backup + " would replace " + ShownName(*other) +
                                     ", another target of this run, so nothing was converted.");
        }
      }
      if (dryRun) {
        try {
          CheckBackup(target, *place);
        } catch (const std::exception& error) {
          return BackupNotMade(target, place->Name, error);
        }
        run.BackupMade(index, place->Name, true);
      }
    }
    if (dryRun) {
      std::string line =
          shown + (method == smInPlace ? ": would be saved in place" : ": would be saved");
      if (place) {
        line += BackupNote(place->Name, true);
      }
      return {exitSaved, line, ""};
    }
  }
  // A request to stop that comes during the backup or the save takes effect once the outcome is
  // known and said, as far as the outputs take it without waiting: it ends the converter as the
  // deferral ends, for the converter has no handler of its own and leaves an ignored one ignored.
  deferral.emplace();
  std::optional<TSaveBackup> backup;
  if (place) {
    backup = TSaveBackup{*place, {}, std::nullopt};
  }
  TOutcome outcome = SaveOutcome(target, backup ? &*backup : nullptr);
  if (backup && !backup->Made.empty()) {
    run.BackupMade(index, backup->Made, false);
    outcome.Line += BackupNote(backup->Made, false);
    if (backup->NotFlushed) {
      // The backup is whole at its name, and the save went on; only its name could still be lost.
      const TOutcome unflushed = FileError(backup->Made, *backup->NotFlushed, "");
      outcome.Status = exitFileError;
      outcome.Line += ", but it could not be flushed to the disk";
      outcome.Detail = unflushed.Detail + (outcome.Detail.empty() ? "" : "\n" + outcome.Detail);
    }
  }
  return outcome;
}

}  // namespace

int RunConverter(const std::vector<TArgument>& arguments,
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
  const TArgument& donor = options.Paths.front();
  const std::vector<TArgument> targets(options.Paths.begin() + 1, options.Paths.end());
  const TBackups backups{options.Backup, options.Suffix};

  PrepareProcessForSaving();
  try {
    if (donor.NoMatch != 0) {
      throw EInOutError(donor.NoMatch);
    }
    // The donor is only read, so a donor that may not be written (on a CD, say) serves too.
    LoadBreedFile(donor.Text, state.Store1, nullptr, faReadOnly);
  } catch (const std::exception& error) {
    outputs.Write(stderr, "quillbrand-convert: " + ShownName(donor.Text) + ": " +
                              ErrorBoxText(error.what()) + "\n");
    const std::string why = LoadFailureText(CauseOfLoadFailure(donor.Text, error, false), true);
    for (const TArgument& target : targets) {
      outputs.Write(stdout, ShownName(target.Text) + ": not converted: " + why + "\n");
    }
    return exitFileError;
  }
  std::tie(state.Start1, state.End1) = LocateRegion(state, state.Store1);

  TRunFiles run(targets, conventions, options.Suffix);
  int status = exitSaved;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    std::optional<TInterruptDeferral> deferral;
    const TOutcome outcome =
        ConvertTarget(donor.Text, targets, i, options.DryRun, backups, run, deferral);
    outputs.Say(outcome, deferral ? &*deferral : nullptr);
    deferral.reset();
    run.Done(i);
    if (outcome.Status == exitFileError || (outcome.Status == exitRefused && status == exitSaved)) {
      status = outcome.Status;
    }
  }
  return outputs.Failed() ? exitFileError : status;
}
