#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "InOutError.h"
#include "ModelFileSystem.h"
#include "SaveErrors.h"
#include "SaveSequence.h"

// The power cut after every call of every way of a save, on a file system that keeps what a disk
// would keep (ModelFileSystem.h): in every state that the disk may then be found in, the target's
// name holds its old content or its new one (or, written in place in part, a complete copy of the
// new content is there), it is still the file it was, a backup that the save said it made holds
// the old content, and nothing else is left but the hidden files that the documentation names.
namespace {

const std::string target = "/game/t.cat";
const std::string stateFolder = "/state/quillbrand";
const TModelAttributes targetAttributes{1000, 0640};

struct TSystem {
  const char* name;
  TModelKind kind;
};

const TSystem systems[] = {
    {"Linux", mkLinux},
    {"Linux without unnamed files", mkLinuxWithoutUnnamedFiles},
    {"Windows", mkWindows},
};

struct TWay {
  const char* name;
  bool dryRun = false;
  bool linked = false;        // a second hard link sends the save in place
  bool folderClosed = false;  // the target's folder takes no new file: the copy goes to the state
                              // folder
  bool quietOwner = false;    // the new file quietly gets another owner: the replace gives way
  TBackupControl backup = bcNone;
  TSaveMethod method = smReplace;
};

const TWay ways[] = {
    {"replace", false, false, false, false, bcNone, smReplace},
    {"replace with a simple backup over an older one", false, false, false, false, bcSimple,
     smReplace},
    {"replace with a numbered backup", false, false, false, false, bcNumbered, smReplace},
    {"in place", false, true, false, false, bcNone, smInPlace},
    {"in place with a simple backup over an older one", false, true, false, false, bcSimple,
     smInPlace},
    {"in place with a numbered backup", false, true, false, false, bcNumbered, smInPlace},
    {"in place, the copy in the state folder", false, false, true, false, bcNone, smInPlace},
    {"in place after a replace that gave way", false, false, false, true, bcNone, smInPlace},
    {"dry run of a replace", true, false, false, false, bcNone, smReplace},
    {"dry run in place", true, true, false, false, bcNone, smInPlace},
    {"dry run in place, the copy in the state folder", true, false, true, false, bcNone, smInPlace},
    {"dry run of a replace that gives way", true, false, false, true, bcNone, smInPlace},
};

const TBytes oldContent = PatternBytes(96, 1);
const TBytes newContent = PatternBytes(96, 2);
const TBytes olderBackup = ToBytes("an older backup");
const TBytes otherContent = ToBytes("another file in the folder");

std::string OlderBackupName(TBackupControl backup) {
  return backup == bcSimple ? target + "~" : target + ".~1~";
}

TBackupPlace PlaceOf(TBackupControl backup) {
  return backup == bcSimple ? TBackupPlace{target + "~", false}
                            : TBackupPlace{target + ".~2~", true};
}

// One run of a way on a model that was set up for it, as far as the power lets it go.
struct TRun {
  std::optional<TSaveMethod> method;  // where the save or the dry run ended
  std::string backup;                 // the backup that the save said it made
  int targetFile = 0;
  bool cut = false;
};

// The model of system set up for way: the target, another file beside it, where asked a second
// name of the target and an older backup.
void Prepare(TModelSystem& model, const TWay& way) {
  model.AddFolder("/game", !way.folderClosed);
  model.AddFolder("/state");
  model.SetStateFolder(stateFolder);
  model.AddFile("/game/other.cat", otherContent);
  const int file = model.AddFile(target, oldContent, targetAttributes);
  if (way.linked) {
    model.AddLink("/game/link.cat", file);
  }
  if (way.backup != bcNone) {
    model.AddFile(OlderBackupName(way.backup), olderBackup);
  }
}

TRun RunWay(TModelSystem& model, const TWay& way) {
  TRun run;
  const TFileIdentity loaded = model.IdentityNow(target);
  try {
    const TLoadedContent content{oldContent, {}};
    if (way.dryRun) {
      run.method = CheckSavableWith(model, target, loaded, &content);
      return run;
    }
    // The save makes the backup itself, right before the target changes.
    std::optional<TSaveBackup> backup;
    if (way.backup != bcNone) {
      backup = TSaveBackup{PlaceOf(way.backup), {}, std::nullopt};
    }
    run.method =
        SaveContentWith(model, target, newContent, loaded, &content, backup ? &*backup : nullptr);
    if (backup) {
      run.backup = backup->Made;
    }
  } catch (const TPowerCut&) {
    run.cut = true;
  }
  return run;
}

TModelOptions OptionsFor(const TSystem& system, const TWay& way) {
  TModelOptions options;
  options.Kind = system.kind;
  if (way.quietOwner) {
    options.QuietlyAnotherOwnerAt = system.kind == mkWindows ? csWhileEmpty : csWithContent;
  }
  return options;
}

// Whether name in a folder is one that a save may leave after a cut: a hidden new file or safety
// copy of the target, or a hidden new backup (named for the target too).
bool LeftBySave(const std::string& name, TModelKind kind) {
  std::string prefix = kind == mkWindows ? "~" : ".";
  prefix += ModelNameOf(target);
  prefix += ".quillbrand-";
  if (!name.starts_with(prefix) || name.size() < prefix.size() + 8) {
    return false;
  }
  const std::string digits = name.substr(prefix.size(), 8);
  if (!std::all_of(digits.begin(), digits.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  const std::string rest = name.substr(prefix.size() + 8);
  return kind == mkWindows ? rest == ".tmp" || rest == ".copy" : rest.empty();
}

// Checks one state of the disk after a cut of a run of way; where names what it is.
void ExpectSafe(const TModelDisk& disk, const TSystem& system, const TWay& way, const TRun& run,
                int original, bool killed, const std::string& where) {
  const std::optional<int> at = disk.FileAt(target);
  ASSERT_TRUE(at) << where << ": the target's name is gone";
  const TBytes& content = disk.Contents.at(*at);
  const bool whole = content == oldContent || content == newContent;
  if (!whole) {
    // Written in place in part: the complete new content is in a copy beside it or in the
    // state folder.
    bool copied = false;
    for (const std::string& folder : {std::string("/game"), stateFolder}) {
      for (const std::string& name : disk.Names(folder)) {
        copied = copied || (LeftBySave(name, system.kind) &&
                            disk.ContentAt(folder + "/" + name) == newContent);
      }
    }
    EXPECT_TRUE(way.method == smInPlace && !way.dryRun && copied)
        << where << ": the target holds neither content, and no copy holds the new one";
  }
  EXPECT_EQ(disk.Attributes.at(*at), targetAttributes) << where << ": the target's owner or mode";
  if (way.method == smInPlace || way.dryRun) {
    EXPECT_EQ(*at, original) << where << ": the target is another file";
  }
  if (way.dryRun) {
    EXPECT_EQ(content, oldContent) << where << ": the dry run wrote";
  } else if (run.method) {
    EXPECT_EQ(content, newContent) << where << ": the save said saved, but the change is lost";
  }
  if (way.linked) {
    EXPECT_EQ(disk.FileAt("/game/link.cat"), std::optional(original)) << where;
  }
  EXPECT_EQ(disk.ContentAt("/game/other.cat"), std::optional(otherContent)) << where;

  // A backup that the save said it made holds the old content; one on its way holds it or is
  // not there yet (a simple one: the older backup stands there still).
  std::vector<std::string> known{"other.cat", "t.cat"};
  if (way.linked) {
    known.push_back("link.cat");
  }
  if (way.backup != bcNone) {
    const std::string older = OlderBackupName(way.backup);
    const std::string name = PlaceOf(way.backup).Name;
    known.push_back(ModelNameOf(older));
    known.push_back(ModelNameOf(name));
    const std::optional<TBytes> backup = disk.ContentAt(name);
    if (!run.backup.empty()) {
      EXPECT_EQ(run.backup, name) << where;
      EXPECT_EQ(backup, std::optional(oldContent)) << where << ": the backup that was said made";
      EXPECT_EQ(disk.Attributes.at(*disk.FileAt(name)).Mode, targetAttributes.Mode) << where;
    } else if (backup) {
      EXPECT_TRUE(*backup == oldContent || (way.backup == bcSimple && *backup == olderBackup))
          << where << ": a backup on its way holds something else";
    }
    if (way.backup == bcNumbered) {
      EXPECT_EQ(disk.ContentAt(older), std::optional(olderBackup)) << where;
    }
    // The target changes only once its backup lasts.
    if (content != oldContent) {
      EXPECT_EQ(backup, std::optional(oldContent)) << where << ": the target changed first";
    }
  }
  // A kill leaves no hidden file where new files have no name until they take their place
  // (Linux), but for the copy of a write in place; nor a dry run's trial where the trial goes
  // however the program ends (Linux, Windows). A power cut may keep any name made.
  const bool anyLeft = !killed || (system.kind == mkLinuxWithoutUnnamedFiles) ||
                       (system.kind == mkWindows && !way.dryRun) ||
                       (system.kind == mkLinux && !way.dryRun && way.method == smInPlace);
  for (const std::string& folder : {std::string("/game"), stateFolder}) {
    for (const std::string& name : disk.Names(folder)) {
      const bool itsOwn =
          folder == "/game" && std::find(known.begin(), known.end(), name) != known.end();
      EXPECT_TRUE(itsOwn || (anyLeft && LeftBySave(name, system.kind)))
          << where << ": " << folder << "/" << name << " is left";
    }
  }
}

// What a run that ended leaves, as every later state: the new content (the old after a dry
// run) and nothing of the save's own.
void ExpectDone(const TModelDisk& disk, const TSystem& system, const TWay& way, const TRun& run,
                const std::string& where) {
  ASSERT_TRUE(run.method) << where;
  EXPECT_EQ(*run.method, way.method) << where;
  EXPECT_EQ(disk.ContentAt(target), std::optional(way.dryRun ? oldContent : newContent)) << where;
  for (const std::string& folder : {std::string("/game"), stateFolder}) {
    for (const std::string& name : disk.Names(folder)) {
      EXPECT_FALSE(LeftBySave(name, system.kind)) << where << ": " << name << " is left";
    }
  }
}

// Each way on each system, cut after each of its calls in turn (and once it ended): every state
// that the pessimistic model allows after the cut, every combination of the changes since the
// last flushes kept or lost (ModelFileSystem's bounded set where more than 12 are pending, which
// no way here reaches), and the state that a kill leaves.
TEST(PowerCut, EveryStateAfterEveryCallIsSafe) {
  for (const TSystem& system : systems) {
    for (const TWay& way : ways) {
      // A clean run counts the calls.
      TModelSystem clean(OptionsFor(system, way));
      Prepare(clean, way);
      const TRun done = RunWay(clean, way);
      const std::size_t calls = clean.Calls().size();
      const std::string name = std::string(system.name) + ", " + way.name;
      ASSERT_GT(calls, 0u) << name;
      ExpectDone(clean.StateAfterKill(), system, way, done, name + ", ended");
      std::size_t states = 0;
      std::size_t mostPending = 0;
      for (std::size_t cut = 1; cut <= calls + 1; ++cut) {
        TModelSystem model(OptionsFor(system, way));
        Prepare(model, way);
        const int original = *model.StateAfterKill().FileAt(target);
        if (cut <= calls) {
          model.CutAfter(cut);
        }
        const TRun run = RunWay(model, way);
        ASSERT_EQ(run.cut, cut <= calls) << name << ", cut after call " << cut;
        const std::string where =
            name + ", cut after " +
            (cut <= calls ? "call " + std::to_string(cut) + " (" + model.Calls()[cut - 1] + ")"
                          : std::string("the end"));
        ASSERT_LE(model.PendingChanges(), 12u) << where;
        mostPending = std::max(mostPending, model.PendingChanges());
        const std::vector<TModelDisk> disks = model.StatesAfterCut();
        for (std::size_t i = 0; i < disks.size(); ++i) {
          ExpectSafe(disks[i], system, way, run, original, false,
                     where + ", state " + std::to_string(i));
        }
        ExpectSafe(model.StateAfterKill(), system, way, run, original, true, where + ", killed");
        states += disks.size() + 1;
        if (testing::Test::HasFatalFailure()) {
          return;
        }
      }
      std::printf("%s: %zu calls, %zu states (at most %zu changes pending)\n", name.c_str(), calls,
                  states, mostPending);
    }
  }
}

}  // namespace
