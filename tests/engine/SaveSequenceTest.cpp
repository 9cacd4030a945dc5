#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BackupCopy.h"
#include "InOutError.h"
#include "ModelFileSystem.h"
#include "RaisedCode.h"
#include "SaveErrors.h"
#include "SaveSequence.h"

// The save's steps on the file system in memory, where it plays what the real systems here do
// not show: a lock that another program takes after the look, another program's file put at the
// name on a system without /proc, the codes with which a folder or a place refuses, and a
// failure of each call in turn.
namespace {

const std::string target = "/game/t.cat";
const TBytes oldContent = PatternBytes(64, 1);
const TBytes newContent = PatternBytes(64, 2);
const TBytes othersContent = PatternBytes(64, 3);

TModelOptions On(TModelKind kind) {
  TModelOptions options;
  options.Kind = kind;
  return options;
}

// A model with the target in /game, a second name of it where linked (so that it is written in
// place), and the state folder /state/quillbrand, which does not exist yet.
void Prepare(TModelSystem& model, bool linked, bool folderTakesNewFiles = true) {
  model.AddFolder("/game", folderTakesNewFiles);
  model.AddFolder("/state");
  model.SetStateFolder("/state/quillbrand");
  const int file = model.AddFile(target, oldContent);
  if (linked) {
    model.AddLink("/game/link.cat", file);
  }
}

// The index (from 1) of the first call that begins with what, 0 where none does.
std::size_t CallNumber(const std::vector<std::string>& calls, const std::string& what) {
  const auto found = std::find_if(calls.begin(), calls.end(),
                                  [&](const std::string& call) { return call.starts_with(what); });
  return found == calls.end() ? 0 : static_cast<std::size_t>(found - calls.begin()) + 1;
}

// Names in the model's folders that are neither the target's nor its link's.
std::vector<std::string> LeftOver(const TModelSystem& model) {
  const TModelDisk disk = model.StateAfterKill();
  std::vector<std::string> left;
  for (const std::string& folder : {std::string("/game"), std::string("/state/quillbrand")}) {
    for (const std::string& name : disk.Names(folder)) {
      if (name != "t.cat" && name != "link.cat") {
        left.push_back(folder + "/" + name);
      }
    }
  }
  return left;
}

// Another program locks a part of the file at any moment after the save looked at it: the save
// either holds the whole file locked already, so the other program waits, or it refuses with
// the lock's code before anything is written. It never stops after a first part.
TEST(SaveSequence, LockTakenByAnotherProgramMeanwhileRefusesTheWriteInPlace) {
  TModelSystem clean(On(mkWindows));
  Prepare(clean, true);
  ASSERT_EQ(SaveContentWith(clean, target, newContent, std::nullopt), smInPlace);
  const std::size_t calls = clean.Calls().size();
  const std::size_t locked = CallNumber(clean.Calls(), "Lock");
  ASSERT_GT(locked, 0u);
  for (std::size_t after = 1; after <= calls; ++after) {
    TModelSystem model(On(mkWindows));
    Prepare(model, true);
    model.AfterCall(after, [](TModelSystem& system) {
      system.OtherProgramLocks(target, oldContent.size() - 1);
    });
    const std::int32_t code =
        CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); });
    const TModelDisk disk = model.StateAfterKill();
    if (after < locked) {
      EXPECT_EQ(code, ioErrorLockViolation) << "locked after " << model.Calls()[after - 1];
      EXPECT_EQ(disk.ContentAt(target), std::optional(oldContent)) << after;
    } else {
      EXPECT_EQ(code, 0) << "locked after " << model.Calls()[after - 1];
      EXPECT_EQ(disk.ContentAt(target), std::optional(newContent)) << after;
    }
    EXPECT_EQ(LeftOver(model), std::vector<std::string>{}) << after;
  }
  // A system that refuses every lock: the save and the dry run say so, and nothing is made.
  TModelOptions refusing = On(mkWindows);
  refusing.RefusesLocks = true;
  TModelSystem model(refusing);
  Prepare(model, true);
  EXPECT_EQ(CodeOf([&] { CheckSavableWith(model, target, std::nullopt); }), ioErrorLockViolation);
  EXPECT_EQ(CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); }),
            ioErrorLockViolation);
  EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(oldContent));
  EXPECT_EQ(LeftOver(model), std::vector<std::string>{});
}

// On Linux without /proc the file is opened for writing by its name again. Another program that
// puts its own file at the name at any moment before the save's last look there is not written
// over: the save refuses, the file that was loaded keeps its old content, and nothing is left.
// After that look the save writes the file it looked at, as it must.
TEST(SaveSequence, FilePutAtTheNameMeanwhileIsNeverWrittenWithoutProc) {
  for (const bool procVisible : {false, true}) {
    TModelOptions options = On(mkLinux);
    options.ProcessFdsVisible = procVisible;
    TModelSystem clean(options);
    Prepare(clean, true);
    ASSERT_EQ(SaveContentWith(clean, target, newContent, std::nullopt), smInPlace);
    const std::vector<std::string> calls = clean.Calls();
    // The last look at the name comes right before the first write of the target.
    const std::size_t firstWrite = CallNumber(calls, "WriteAt " + target);
    ASSERT_GT(firstWrite, 1u);
    ASSERT_TRUE(calls[firstWrite - 2].starts_with("IdentityAt")) << calls[firstWrite - 2];
    for (std::size_t after = 1; after < firstWrite - 1; ++after) {
      TModelSystem model(options);
      Prepare(model, true);
      model.AfterCall(
          after, [](TModelSystem& system) { system.OtherProgramReplaces(target, othersContent); });
      const std::string label = std::string(procVisible ? "with" : "without") +
                                " /proc, replaced after " + calls[after - 1];
      const std::int32_t code =
          CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); });
      EXPECT_TRUE(code == ioErrorFileChanged || code == ioErrorAccessDenied)
          << label << ": " << code;
      const TModelDisk disk = model.StateAfterKill();
      EXPECT_EQ(disk.ContentAt(target), std::optional(othersContent)) << label;
      EXPECT_EQ(disk.ContentAt("/game/link.cat"), std::optional(oldContent)) << label;
      EXPECT_EQ(LeftOver(model), std::vector<std::string>{}) << label;
    }
  }
}

// The codes with which a save is refused pass through the steps as the system gave them: a
// folder that takes no hidden name (too deep: 3) is said so, not as access denied, whether the
// file is new or has no other place for its copy; and a state folder that shows as taken when
// it is made (a link that leads nowhere, as wine shows one: 183) moves the copy on, and where no
// place is left the folder's own refusal is said; a file in the state folder's place is a place
// that refuses the copy, in the dry run as in the save.
TEST(SaveSequence, RefusalsKeepTheirCodes) {
  const auto closedFolder = [](std::int32_t folderCode, std::int32_t makeFolders) {
    TModelOptions options = On(mkLinux);
    options.FolderRefusal = folderCode;
    options.MakeFoldersCode = makeFolders;
    return options;
  };
  {
    TModelSystem model(closedFolder(ioErrorPathNotFound, 0));
    model.AddFolder("/game", false);
    EXPECT_EQ(CodeOf([&] { CheckSavableWith(model, "/game/new.cat", std::nullopt); }),
              ioErrorPathNotFound);
    EXPECT_EQ(CodeOf([&] { SaveContentWith(model, "/game/new.cat", newContent, std::nullopt); }),
              ioErrorPathNotFound);
  }
  {
    // No state folder at all.
    TModelSystem model(closedFolder(ioErrorPathNotFound, 0));
    model.AddFolder("/game", false);
    model.AddFile(target, oldContent);
    EXPECT_EQ(CodeOf([&] { CheckSavableWith(model, target, std::nullopt); }), ioErrorPathNotFound);
    EXPECT_EQ(CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); }),
              ioErrorPathNotFound);
    EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(oldContent));
  }
  for (const TModelKind kind : {mkLinux, mkWindows}) {
    TModelOptions options = closedFolder(0, ioErrorAlreadyExists);
    options.Kind = kind;
    TModelSystem model(options);
    Prepare(model, false, false);
    EXPECT_EQ(CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); }),
              ioErrorAccessDenied)
        << kind;
    EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(oldContent)) << kind;
    EXPECT_EQ(LeftOver(model), std::vector<std::string>{}) << kind;
  }
  // A file where the state folder would be, which the dry run finds there and the save as it
  // makes the folder: both say that no place takes the copy.
  for (const TModelKind kind : {mkLinux, mkWindows}) {
    TModelOptions options = closedFolder(0, ioErrorDirectory);
    options.Kind = kind;
    TModelSystem model(options);
    model.AddFolder("/game", true, true);
    model.AddFolder("/state");
    model.SetStateFolder("/state/quillbrand");
    model.AddFile(target, oldContent);
    model.AddFile("/state/quillbrand", othersContent);
    EXPECT_EQ(CodeOf([&] { CheckSavableWith(model, target, std::nullopt); }), ioErrorAccessDenied)
        << kind;
    EXPECT_EQ(CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); }),
              ioErrorAccessDenied)
        << kind;
    EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(oldContent)) << kind;
  }
}

// The safety copy beside the target goes into the folder that holds the target, which is there:
// only the state folder is made, so a failure to make folders does not stop a save whose copy
// goes beside the target.
TEST(SaveSequence, OnlyTheStateFolderIsMadeForTheCopy) {
  for (const TModelKind kind : {mkLinux, mkWindows}) {
    TModelOptions options = On(kind);
    options.MakeFoldersCode = ioErrorDeviceFailure;
    TModelSystem model(options);
    Prepare(model, true);
    EXPECT_EQ(SaveContentWith(model, target, newContent, std::nullopt), smInPlace) << kind;
    EXPECT_EQ(CallNumber(model.Calls(), "MakeFolders"), 0u) << kind;
    EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(newContent)) << kind;
    EXPECT_EQ(LeftOver(model), std::vector<std::string>{}) << kind;
  }
}

// A save in place that is refused once it began to make the state folder for its copy (another
// program's lock, the file replaced meanwhile, the last folder refused, a folder's flush that
// fails) leaves no folder of its own behind either, also where it made only some of them.
TEST(SaveSequence, RefusedSaveInPlaceTakesTheStateFoldersItMadeAway) {
  enum TRefusal { rfLock, rfReplaced, rfLastFolder, rfFlush };
  for (const TModelKind kind : {mkLinux, mkWindows}) {
    for (const TRefusal refusal : {rfLock, rfReplaced, rfLastFolder, rfFlush}) {
      if (refusal == rfFlush && kind == mkWindows) {
        continue;  // the Windows calls flush no folder
      }
      const auto prepare = [](TModelSystem& system) {
        Prepare(system, false, false);
        system.SetStateFolder("/state/a/quillbrand");
      };
      TModelOptions options = On(kind);
      options.RefusesLocks = refusal == rfLock;
      if (refusal == rfLastFolder) {
        options.MakeFoldersFailsAtTheLast = true;
        options.MakeFoldersCode = ioErrorAccessDenied;
      }
      TModelSystem model(options);
      prepare(model);
      if (refusal == rfReplaced || refusal == rfFlush) {
        TModelSystem clean(On(kind));
        prepare(clean);
        ASSERT_EQ(SaveContentWith(clean, target, newContent, std::nullopt), smInPlace);
        if (refusal == rfReplaced) {
          const std::size_t lastBeforeWrite = CallNumber(clean.Calls(), "WriteAt " + target) - 1;
          model.AfterCall(lastBeforeWrite - 1, [](TModelSystem& system) {
            system.OtherProgramReplaces(target, othersContent);
          });
        } else {
          // The first folder's flush into its parent, before the second is recorded as flushed.
          model.FailCall(CallNumber(clean.Calls(), "FlushFolder /state"), ioErrorDeviceFailure);
        }
      }
      EXPECT_NE(CodeOf([&] { SaveContentWith(model, target, newContent, std::nullopt); }), 0)
          << kind << refusal;
      EXPECT_GT(CallNumber(model.Calls(), "MakeFolders"), 0u) << kind << refusal;
      const TModelDisk disk = model.StateAfterKill();
      EXPECT_FALSE(disk.Folders.contains("/state/a")) << kind << refusal;
      EXPECT_FALSE(disk.Folders.contains("/state/a/quillbrand")) << kind << refusal;
      EXPECT_EQ(disk.ContentAt(target),
                std::optional(refusal == rfReplaced ? othersContent : oldContent))
          << kind << refusal;
    }
  }
}

// Another program's file put at the name while the backup takes its own (a link, a rename and a
// flush of the folder, which take a while on a stick) is never replaced or written over: the save
// looks once more after the backup has its name, refuses, and takes a numbered backup away again.
TEST(SaveSequence, FilePutAtTheNameWhileTheBackupTakesItsNameIsLeftAlone) {
  for (const TModelKind kind : {mkLinux, mkWindows}) {
    for (const bool linked : {false, true}) {
      const TBackupPlace place{target + ".~1~", true};
      const TLoadedContent content{oldContent, {}};
      TModelSystem clean(On(kind));
      Prepare(clean, linked);
      TSaveBackup cleanBackup{place, {}, std::nullopt};
      ASSERT_EQ(SaveContentWith(clean, target, newContent, clean.IdentityNow(target), &content,
                                &cleanBackup),
                linked ? smInPlace : smReplace);
      const std::size_t named = CallNumber(clean.Calls(), "Name " + place.Name);
      ASSERT_GT(named, 0u);

      TModelSystem model(On(kind));
      Prepare(model, linked);
      model.AfterCall(
          named, [](TModelSystem& system) { system.OtherProgramReplaces(target, othersContent); });
      TSaveBackup backup{place, {}, std::nullopt};
      EXPECT_EQ(CodeOf([&] {
                  SaveContentWith(model, target, newContent, model.IdentityNow(target), &content,
                                  &backup);
                }),
                ESaveTargetChanged().ErrorCode)
          << kind << linked;
      EXPECT_EQ(model.StateAfterKill().ContentAt(target), std::optional(othersContent))
          << kind << linked;
      EXPECT_EQ(model.StateAfterKill().ContentAt(place.Name), std::nullopt) << kind << linked;
    }
  }
}

// Each call of each way failing in turn: the save raises, and what it raises says what state
// the file is in. A plain error leaves the file as it was and nothing beside it; "written in
// part" or "written, not flushed" names a copy that holds the whole new content; "not flushed"
// after the file holds the new content. The dry run's failures change nothing.
TEST(SaveSequence, EachFailingCallIsSaidAsWhatItLeaves) {
  struct TWay {
    const char* name;
    TModelKind kind;
    bool linked;
    bool dryRun;
  };
  const TWay ways[] = {
      {"replace on Linux", mkLinux, false, false},
      {"in place on Linux", mkLinux, true, false},
      {"replace without unnamed files", mkLinuxWithoutUnnamedFiles, false, false},
      {"replace on Windows", mkWindows, false, false},
      {"in place on Windows", mkWindows, true, false},
      {"dry run of a replace on Windows", mkWindows, false, true},
      {"dry run in place on Linux without unnamed files", mkLinuxWithoutUnnamedFiles, true, true},
  };
  for (const TWay& way : ways) {
    const auto run = [&](TModelSystem& model) {
      if (way.dryRun) {
        CheckSavableWith(model, target, std::nullopt);
      } else {
        SaveContentWith(model, target, newContent, std::nullopt);
      }
    };
    TModelSystem clean(On(way.kind));
    Prepare(clean, way.linked);
    run(clean);
    const std::size_t calls = clean.Calls().size();
    for (std::size_t failing = 1; failing <= calls; ++failing) {
      TModelSystem model(On(way.kind));
      Prepare(model, way.linked);
      model.FailCall(failing, ioErrorDeviceFailure);
      const std::string label = std::string(way.name) + ", failing " + clean.Calls()[failing - 1];
      std::optional<TBytes> expected = oldContent;
      std::string copy;
      try {
        run(model);
        ADD_FAILURE() << label << ": no error";
      } catch (const ESaveIncomplete& error) {
        copy = error.NewContentPath;
        expected.reset();
      } catch (const ESaveNotFlushed&) {
        expected = newContent;
      } catch (const ESaveCopyLeft& error) {
        copy = error.CopyPath;
        expected = newContent;
      } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, ioErrorDeviceFailure) << label;
      }
      const TModelDisk disk = model.StateAfterKill();
      if (expected) {
        EXPECT_EQ(disk.ContentAt(target), expected) << label;
      }
      if (!copy.empty()) {
        EXPECT_EQ(disk.ContentAt(copy), std::optional(newContent)) << label << ": " << copy;
      }
      std::vector<std::string> left = LeftOver(model);
      std::erase(left, copy);
      EXPECT_EQ(left, std::vector<std::string>{}) << label;
    }
  }
}

}  // namespace
