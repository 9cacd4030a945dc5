#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InOutError.h"
#include "RunProcess_win32.h"
#include "SaveSteps_win32.h"
#include "TempFolder.h"
#include "WideText.h"
#include "WindowsFiles_win32.h"

// What only Windows shows of the converter: file attributes and names beyond the ANSI code page.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;
const std::string converterWithFaults = QUILLBRAND_CONVERT_FAULTS_PATH;

// The converter with its arguments, which the stand-ins hold right after the save's step (counting
// from 1) in one of folders ("|" between them); once held, the step is written to signal. Gives
// whether it was held there, or ended before.
bool RunHeldAfter(unsigned step, const std::wstring& folders, const fs::path& signal,
                  const std::vector<std::string>& command, const fs::path& output,
                  std::unique_ptr<TStartedProcess>& running) {
  EXPECT_TRUE(SetEnvironmentVariableW(L"QUILLBRAND_HOLD_AFTER", std::to_wstring(step).c_str()));
  EXPECT_TRUE(SetEnvironmentVariableW(L"QUILLBRAND_HOLD_FOLDERS", folders.c_str()));
  EXPECT_TRUE(SetEnvironmentVariableW(L"QUILLBRAND_HOLD_SIGNAL", signal.c_str()));
  running = std::make_unique<TStartedProcess>(command, output.wstring());
  SetEnvironmentVariableW(L"QUILLBRAND_HOLD_AFTER", nullptr);
  SetEnvironmentVariableW(L"QUILLBRAND_HOLD_FOLDERS", nullptr);
  SetEnvironmentVariableW(L"QUILLBRAND_HOLD_SIGNAL", nullptr);
  return running->WaitUntil([&] {
    std::error_code error;
    return fs::file_size(signal, error) > 0 && !error;
  });
}

TEST(ConvertWin32Test, NamesBeyondTheAnsiCodePageAndReadOnlyTargets) {
  const TTempFolder folder;
  fs::create_directory(folder.Path() / fs::path(u8"Züchter 猫"));
  const std::string donor = folder.Write("Züchter 猫/Spender ♥.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("Züchter 猫/Ziel 🐈.cat", BreedBytes(5, "OLD", 1));
  const std::string locked = folder.Write("locked.cat", BreedBytes(5, "OLD", 1));
  ASSERT_TRUE(SetFileAttributesW((folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_READONLY));

  const TProcessResult result = RunProcess({converter, donor, target, locked});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  EXPECT_EQ(result.Out.rfind(target + ": saved\n" + locked + ": not converted", 0), 0u)
      << result.Out;
  EXPECT_NE(result.Err.find(locked + ": Dateizugriff verweigert."), std::string::npos)
      << result.Err;
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "NEW", 1));
  EXPECT_EQ(ReadBytes(locked), BreedBytes(5, "OLD", 1));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"Züchter 猫", "locked.cat"}));
  const fs::path breeder = folder.Path() / fs::path(u8"Züchter 猫");
  EXPECT_EQ(std::distance(fs::directory_iterator(breeder), fs::directory_iterator()), 2);
  SetFileAttributesW((folder.Path() / "locked.cat").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// "/?" and --help speak Windows: its variables as cmd writes them, and no Unix tools or modes.
TEST(ConvertWin32Test, HelpSpeaksWindows) {
  for (const char* option : {"/?", "--help"}) {
    const TProcessResult help = RunProcess({converter, option});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* words : {"%VERSION_CONTROL%", "%SIMPLE_BACKUP_SUFFIX%", "its\n",
                              "attributes but read-only", "/? asks for this help too."}) {
      EXPECT_NE(help.Out.find(words), std::string::npos) << option << ": " << words;
    }
    for (const char* words : {"$", "cp, mv", "(cp ", "mode"}) {
      EXPECT_EQ(help.Out.find(words), std::string::npos) << option << ": " << words;
    }
  }
}

// A backup takes the target's attributes but read-only, names beyond the ANSI code page, and the
// next number after backups whose names differ from the target's in case alone.
TEST(ConvertWin32Test, BackupKeepsTheAttributesAndCountsBackupsOfAnyCase) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("Kätzchen 猫.cat", BreedBytes(5, "OLD", 1));
  folder.Write("KÄTZCHEN 猫.CAT.~3~", ToBytes("older"));
  const std::wstring wideTarget = WideFromUtf8(target).value();
  ASSERT_TRUE(SetFileAttributesW(wideTarget.c_str(), FILE_ATTRIBUTE_HIDDEN));

  const TProcessResult numbered = RunProcess({converter, "--backup=existing", donor, target});
  EXPECT_EQ(numbered.ExitCode, 0) << numbered.Err;
  EXPECT_EQ(numbered.Out, target + ": saved; its backup is at " + target + ".~4~\n");
  EXPECT_EQ(ReadBytes(target + ".~4~"), BreedBytes(5, "OLD", 1));
  const DWORD attributes = GetFileAttributesW((wideTarget + L".~4~").c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_READONLY, 0u);

  // A simple backup replaces an older one, hidden as it is.
  folder.Write("Kätzchen 猫.cat~", ToBytes("older"));
  ASSERT_TRUE(SetFileAttributesW((wideTarget + L"~").c_str(), FILE_ATTRIBUTE_HIDDEN));
  const TProcessResult simple = RunProcess({converter, "--backup=simple", donor, target});
  EXPECT_EQ(simple.ExitCode, 0) << simple.Err;
  EXPECT_EQ(simple.Out, target + ": saved; its backup is at " + target + "~\n");
  EXPECT_EQ(ReadBytes(target + "~"), BreedBytes(5, "NEW", 1));
  EXPECT_EQ(folder.Names().size(), 5u);
}

// A suffix that ends in a dot, which the system drops from a name: the line names the backup as
// the system spelt it, a file that is there and holds the old content.
TEST(ConvertWin32Test, BackupIsNamedAsTheSystemSpeltIt) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("t.cat", BreedBytes(5, "OLD", 1));
  const TProcessResult result = RunProcess({converter, "-S", "~.", donor, target});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  const std::string prefix = target + ": saved; its backup is at ";
  ASSERT_EQ(result.Out.rfind(prefix, 0), 0u) << result.Out;
  const std::string backup =
      result.Out.substr(prefix.size(), result.Out.size() - prefix.size() - 1);
  const std::vector<std::string> names = folder.Names();
  const std::string shown = backup.substr(backup.find_last_of("\\/") + 1);
  EXPECT_NE(std::find(names.begin(), names.end(), shown), names.end()) << shown;
  EXPECT_EQ(ReadBytes(backup), BreedBytes(5, "OLD", 1));
}

// An older simple backup that is read-only, which Windows does not let a rename replace (wine
// would): the dry run and the save both say that the backup cannot be made, and it stays.
TEST(ConvertWin32Test, ReadOnlyOlderBackupIsRefusedByTheDryRunAndTheSave) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("t.cat", BreedBytes(5, "OLD", 1));
  const std::string older = folder.Write("t.cat~", ToBytes("older"));
  ASSERT_TRUE(SetFileAttributesW(WideFromUtf8(older).value().c_str(), FILE_ATTRIBUTE_READONLY));
  const TProcessResult dry = RunProcess({converter, "-n", "--backup=simple", donor, target});
  const TProcessResult real = RunProcess({converter, "--backup=simple", donor, target});
  EXPECT_EQ(real.ExitCode, 2);
  EXPECT_EQ(real.Out,
            target + ": not converted: its backup could not be made, so it is unchanged\n");
  EXPECT_EQ(real.Err, "quillbrand-convert: " + older + ": Dateizugriff verweigert.\n");
  EXPECT_EQ(dry.ExitCode, real.ExitCode);
  EXPECT_EQ(dry.Out, real.Out);
  EXPECT_EQ(dry.Err, real.Err);
  EXPECT_EQ(ReadBytes(older), ToBytes("older"));
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "OLD", 1));
  EXPECT_EQ(folder.Names().size(), 3u);
  SetFileAttributesW(WideFromUtf8(older).value().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The save failing at its rename, or another program stepping in (stand-ins in the converter's
// import table): the line says what state the file is in, and where its safety copy is when it
// is left: the file holds only part of its new content, or holds it unflushed, or the copy
// could not be deleted.
TEST(ConvertWin32Test, FailedSaveSaysWhatStateTheFileIsIn) {
  struct TCase {
    const wchar_t* fault;
    bool linked;  // a second hard link: written in place
    int exitCode;
    std::string line;      // after "TARGET: "; where a copy is left, all but its path
    std::string atTarget;  // "OLD", "NEW" or the other program's content; empty: not looked at
    int copyLeft = 0;      // the error with which a safety copy, holding "NEW", is left
  };
  const std::string unchanged = "not converted: it could not be written and is unchanged\n";
  const std::string changed =
      "not converted: another program changed it after it was loaded, so nothing was written\n";
  const std::string other = "another program's file";
  const TCase cases[] = {
      {L"rename", false, 2, unchanged, "OLD"},
      {L"holder", false, 0, "saved in place\n", "NEW"},
      {L"flush", false, 2, "saved, but it could not be flushed to the disk\n", "NEW"},
      {L"written", false, 2, changed, other},
      {L"other", false, 2, changed, other},
      {L"written", true, 2, changed, other},
      // The same size and times: only the bytes tell it, before the rename and before the first
      // write in place.
      {L"rewritten", false, 2, changed, std::string(BreedBytes(5, "OLD", 1).size(), '#')},
      {L"rewritten", true, 2, changed, std::string(BreedBytes(5, "OLD", 1).size(), '#')},
      {L"part", true, 2,
       "not converted: it could not be written completely; its new content is at ", "",
       ERROR_DISK_FULL},
      {L"flush", true, 2,
       "written, but it could not be flushed to the disk; its new content is also at ", "NEW",
       ERROR_IO_DEVICE},
      {L"copy", true, 2, "saved in place, but its safety copy is left at ", "NEW",
       ERROR_ACCESS_DENIED},
  };
  const auto content = [](const std::string& name) {
    return name == "OLD" || name == "NEW" ? BreedBytes(5, name, 1) : ToBytes(name);
  };
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
    const std::string target = folder.Write("target.cat", BreedBytes(5, "OLD", 1));
    std::vector<std::string> names{"donor.cat", "target.cat"};
    if (c.linked) {
      ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                  (folder.Path() / "target.cat").c_str(), nullptr));
      names = {"donor.cat", "link.cat", "target.cat"};
    }
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLBRAND_SAVE_FAULT", c.fault));
    ASSERT_TRUE(
        SetEnvironmentVariableW(L"QUILLBRAND_SAVE_TARGET", (folder.Path() / "target.cat").c_str()));
    const TProcessResult result = RunProcess({converterWithFaults, donor, target});
    SetEnvironmentVariableW(L"QUILLBRAND_SAVE_FAULT", nullptr);
    SetEnvironmentVariableW(L"QUILLBRAND_SAVE_TARGET", nullptr);
    const std::string label = fs::path(c.fault).string() + (c.linked ? ", linked" : "");
    EXPECT_EQ(result.ExitCode, c.exitCode) << label << result.Err;
    ASSERT_EQ(result.Out.rfind(target + ": " + c.line, 0), 0u) << label << result.Out;
    if (!c.atTarget.empty()) {
      EXPECT_EQ(ReadBytes(target), content(c.atTarget)) << label;
    }
    if (c.copyLeft == 0) {
      EXPECT_EQ(result.Out, target + ": " + c.line) << label;
      EXPECT_EQ(folder.Names(), names) << label;
      continue;
    }
    const std::string copy = result.Out.substr(
        target.size() + 2 + c.line.size(), result.Out.size() - target.size() - 3 - c.line.size());
    EXPECT_EQ(ReadBytes(copy), BreedBytes(5, "NEW", 1)) << label;
    EXPECT_NE(result.Err.find(InOutErrorMessage(c.copyLeft) + ": "), std::string::npos)
        << label << result.Err;
    EXPECT_NE(result.Err.find(copy), std::string::npos) << result.Err;
    EXPECT_EQ(folder.Names().size(), names.size() + 1) << label;
    EXPECT_EQ(GetFileAttributesA(copy.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << label;
  }
}

// The converter killed after each step of its save, in turn (a stand-in holds it there until it
// is killed): while it is held and after it is killed, the target holds its old content or its
// new one (a write in place locks it against reading meanwhile, rather than show it half-written);
// beside it is nothing but the safety copy that the save had made, or the new file right before
// its rename, which can be deleted; and a save of the file afterwards goes as if nothing had
// happened.
TEST(ConvertWin32Test, KilledSaveLeavesTheOldOrTheNewContent) {
  struct TWay {
    const char* name;
    bool linked;
    std::string line;    // the dry run's and the save's, after "TARGET: "
    std::string moment;  // a step that the table must reach, as the stand-in names it
    bool ofTarget;       // that step acts on the target (not on a file of the save's own)
    // The steps after which a file of the save's own may be left; none: any. The replace's new
    // file is marked for deletion from right after it is made until right before its rename,
    // but while it is given an access list through a handle of its own (opened and closed).
    std::vector<std::string> leaving;
    bool ownList = false;  // the target has an access list of its own, unlike a new file's
  };
  const TWay ways[] = {
      {"replace",
       false,
       "saved",
       "SetFileInformationByHandle/rename",
       false,
       {"CreateFileW", "SetFileInformationByHandle/disposition",
        "SetFileInformationByHandle/rename"}},
      {"replace of a file with an access list of its own",
       false,
       "saved",
       "SetFileInformationByHandle/rename",
       false,
       {"CreateFileW", "SetFileInformationByHandle/disposition", "CloseHandle",
        "SetFileInformationByHandle/rename"},
       true},
      {"in place", true, "saved in place", "WriteFile", true, {}},
  };
  const TBytes oldContent = BreedBytes(5, "OLD", 1);
  const TBytes newContent = BreedBytes(5, "NEW", 1);
  for (const TWay& way : ways) {
    bool reached = false;
    for (unsigned step = 1;; ++step) {
      const TTempFolder folder;
      const TTempFolder local;
      const TTempFolder outside;
      const TLocalAppData localAppData(local.Path());
      const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
      const std::string target = folder.Write("target.cat", oldContent);
      const fs::path targetPath = folder.Path() / "target.cat";
      std::vector<std::string> names{"donor.cat", "target.cat"};
      if (way.ownList) {
        SetAccessListOf(targetPath, L"D:P(A;;FA;;;" + OwnerOf(targetPath) + L")");
      }
      if (way.linked) {
        ASSERT_TRUE(
            CreateHardLinkW((folder.Path() / "link.cat").c_str(), targetPath.c_str(), nullptr));
        names = {"donor.cat", "link.cat", "target.cat"};
      }
      if (step == 1) {
        const TProcessResult dryRun = RunProcess({converter, "-n", donor, target});
        EXPECT_EQ(dryRun.Out, target + ": would be " + way.line + "\n") << way.name;
      }
      const fs::path signal = outside.Path() / "held";
      std::unique_ptr<TStartedProcess> started;
      const bool held =
          RunHeldAfter(step, folder.Path().wstring() + L"|" + local.Path().wstring(), signal,
                       {converterWithFaults, donor, target}, outside.Path() / "out", started);
      TStartedProcess& running = *started;
      const std::string label = std::string(way.name) + ", step " + std::to_string(step);
      if (!held) {
        // Past the save's last step: the save ran to its end.
        EXPECT_EQ(running.ExitCode(), 0) << label;
        const TBytes out = ReadBytes(Utf8FromWide((outside.Path() / "out").wstring()));
        EXPECT_EQ(std::string(out.begin(), out.end()), target + ": " + way.line + "\r\n") << label;
        EXPECT_EQ(ReadBytes(target), newContent) << label;
        EXPECT_EQ(folder.Names(), names) << label;
        break;
      }
      const TBytes seen = ReadBytes(Utf8FromWide(signal.wstring()));
      const std::string held_at(seen.begin(), seen.end());
      reached = reached || held_at.rfind(way.moment + " " + (way.ofTarget ? target : ""), 0) == 0;
      const std::optional<TBytes> meanwhile = SeenAt(targetPath);
      EXPECT_TRUE(meanwhile ? *meanwhile == oldContent || *meanwhile == newContent : way.linked)
          << label << ", held after " << held_at;
      running.Kill();
      const TBytes after = ReadBytes(target);
      EXPECT_TRUE(after == oldContent || after == newContent)
          << label << ", killed after " << held_at;
      if (way.linked) {
        EXPECT_EQ(ReadBytes(Utf8FromWide((folder.Path() / "link.cat").wstring())), after) << label;
      }
      const bool mayLeave =
          way.leaving.empty() ||
          std::any_of(way.leaving.begin(), way.leaving.end(),
                      [&](const std::string& call) { return held_at.rfind(call + " ", 0) == 0; });
      for (const std::string& name : folder.Names()) {
        EXPECT_TRUE(std::find(names.begin(), names.end(), name) != names.end() ||
                    (LeftBySave(name) && mayLeave))
            << label << ": " << name << " left, killed after " << held_at;
      }
      if (fs::exists(local.Path() / "Quillbrand")) {
        for (const std::string& name : NamesIn(local.Path() / "Quillbrand")) {
          EXPECT_TRUE(LeftBySave(name)) << label << ": " << name;
        }
      }
      const TProcessResult again = RunProcess({converter, donor, target});
      EXPECT_EQ(again.Out, target + ": " + way.line + "\n") << label << again.Err;
      EXPECT_EQ(ReadBytes(target), newContent) << label;
    }
    EXPECT_TRUE(reached) << way.name << ": the table never held the save after " << way.moment;
  }
}

// The converter killed after each step of a run with a backup, in turn: the backup's new file is
// marked for deletion from right after it is made until right before its rename, so that beside
// the target there is nothing but a backup that holds the old content, or the backup's or the
// replace's new file after one of those moments; and a run afterwards goes as if nothing had
// happened.
TEST(ConvertWin32Test, KilledBackupLeavesTheBackupWholeOrNothing) {
  const TBytes oldContent = BreedBytes(5, "OLD", 1);
  const TBytes newContent = BreedBytes(5, "NEW", 1);
  const std::vector<std::string> leaving{"CreateFileW", "SetFileInformationByHandle/disposition",
                                         "SetFileInformationByHandle/rename"};
  bool reached = false;
  for (unsigned step = 1;; ++step) {
    const TTempFolder folder;
    const TTempFolder outside;
    const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
    const std::string target = folder.Write("target.cat", oldContent);
    const fs::path signal = outside.Path() / "held";
    std::unique_ptr<TStartedProcess> started;
    const bool held = RunHeldAfter(step, folder.Path().wstring(), signal,
                                   {converterWithFaults, "-b", "--backup=simple", donor, target},
                                   outside.Path() / "out", started);
    TStartedProcess& running = *started;
    const std::string label = "step " + std::to_string(step);
    const std::vector<std::string> done{"donor.cat", "target.cat", "target.cat~"};
    if (!held) {
      EXPECT_EQ(running.ExitCode(), 0) << label;
      EXPECT_EQ(ReadBytes(target), newContent) << label;
      EXPECT_EQ(ReadBytes(target + "~"), oldContent) << label;
      EXPECT_EQ(folder.Names(), done) << label;
      break;
    }
    const TBytes seen = ReadBytes(Utf8FromWide(signal.wstring()));
    const std::string heldAt(seen.begin(), seen.end());
    running.Kill();
    reached = reached || heldAt.find("target.cat~") != std::string::npos;
    EXPECT_TRUE(ReadBytes(target) == oldContent || ReadBytes(target) == newContent)
        << label << ", killed after " << heldAt;
    const bool mayLeave = std::any_of(leaving.begin(), leaving.end(), [&](const std::string& call) {
      return heldAt.rfind(call + " ", 0) == 0;
    });
    for (const std::string& name : folder.Names()) {
      EXPECT_TRUE(std::find(done.begin(), done.end(), name) != done.end() ||
                  (LeftBySave(name) && mayLeave))
          << label << ": " << name << " left, killed after " << heldAt;
    }
    if (fs::exists(folder.Path() / "target.cat~")) {
      EXPECT_EQ(ReadBytes(target + "~"), oldContent) << label << ", killed after " << heldAt;
    }
    const TProcessResult again = RunProcess({converter, donor, target});
    EXPECT_EQ(again.Out, target + ": saved\n") << label << again.Err;
    EXPECT_EQ(ReadBytes(target), newContent) << label;
  }
  EXPECT_TRUE(reached) << "the table never held the run at the backup's rename";
}

// The dry run killed after each of its steps in turn leaves the target as it was and nothing
// beside it or in the program's own folder: the files that it tries go when the program ends,
// however it ends.
TEST(ConvertWin32Test, KilledDryRunLeavesNothing) {
  struct TWay {
    const char* name;
    bool linked;
  };
  const TWay ways[] = {{"replace", false}, {"in place", true}};
  const TBytes oldContent = BreedBytes(5, "OLD", 1);
  for (const TWay& way : ways) {
    bool reached = false;
    for (unsigned step = 1;; ++step) {
      const TTempFolder folder;
      const TTempFolder local;
      const TTempFolder outside;
      const TLocalAppData localAppData(local.Path());
      const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
      const std::string target = folder.Write("target.cat", oldContent);
      std::vector<std::string> names{"donor.cat", "target.cat"};
      if (way.linked) {
        ASSERT_TRUE(CreateHardLinkW((folder.Path() / "link.cat").c_str(),
                                    (folder.Path() / "target.cat").c_str(), nullptr));
        names = {"donor.cat", "link.cat", "target.cat"};
      }
      const fs::path signal = outside.Path() / "held";
      std::unique_ptr<TStartedProcess> started;
      const bool held =
          RunHeldAfter(step, folder.Path().wstring() + L"|" + local.Path().wstring(), signal,
                       {converterWithFaults, "-n", donor, target}, outside.Path() / "out", started);
      TStartedProcess& running = *started;
      const std::string label = std::string(way.name) + ", step " + std::to_string(step);
      std::string heldAt = "its end";
      if (held) {
        const TBytes seen = ReadBytes(Utf8FromWide(signal.wstring()));
        heldAt.assign(seen.begin(), seen.end());
        reached = reached || heldAt.find(".quillbrand-") != std::string::npos;
        running.Kill();
      } else {
        EXPECT_EQ(running.ExitCode(), 0) << label;
      }
      EXPECT_EQ(ReadBytes(target), oldContent) << label;
      EXPECT_EQ(folder.Names(), names) << label << ", killed after " << heldAt;
      EXPECT_TRUE(!fs::exists(local.Path() / "Quillbrand") ||
                  NamesIn(local.Path() / "Quillbrand").empty())
          << label << ", killed after " << heldAt;
      if (!held) {
        break;
      }
    }
    EXPECT_TRUE(reached) << way.name << ": the table never held the dry run at a file it tries";
  }
}

// A lone surrogate, which NTFS allows in a name, stays one: the converter never reaches the file
// whose name has U+FFFD in its place. Wine refuses such a name as not found.
TEST(ConvertWin32Test, NameWithALoneSurrogateNamesNoOtherFile) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string other = folder.Write("a\xEF\xBF\xBD.cat", BreedBytes(5, "OLD", 1));
  const std::string lone = Utf8FromWide((folder.Path() / L"a\xD800.cat").wstring());
  const TProcessResult result = RunProcess({converter, donor, lone});
  EXPECT_EQ(result.ExitCode, 2) << result.Err;
  EXPECT_EQ(result.Out, lone + ": not converted: it could not be read\n");
  EXPECT_NE(result.Err.find(lone + ": Datei nicht gefunden."), std::string::npos) << result.Err;
  EXPECT_EQ(ReadBytes(other), BreedBytes(5, "OLD", 1));
}

// The target as the player names it: the converter saves the file that the name leads to and
// leaves every name as it was, the dry run foreseeing it.
TEST(ConvertWin32Test, TargetSpellingsConvertTheFileTheyName) {
  struct TCase {
    const char* name;
    // Makes the target (and its twin) in the folder and gives the spelling that names it.
    std::function<std::wstring(const fs::path&)> make;
    std::vector<std::string> names;  // in the folder afterwards, the donor among them
    std::string converted;           // the name whose file must be converted
  };
  const std::string old(reinterpret_cast<const char*>(BreedBytes(5, "OLD", 1).data()),
                        BreedBytes(5, "OLD", 1).size());
  const TCase cases[] = {
      {"8.3 short name",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "Breed file long name.cat").wstring()),
                    BreedBytes(5, "OLD", 1));
         return ShortPathOf(in / "Breed file long name.cat").wstring();
       },
       {"Breed file long name.cat", "donor.cat"},
       "Breed file long name.cat"},
      {"another case",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "MixedCase.cat").wstring()), BreedBytes(5, "OLD", 1));
         return (in / "MIXEDCASE.CAT").wstring();
       },
       {"MixedCase.cat", "donor.cat"},
       "MixedCase.cat"},
      {"symbolic link",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "real.cat").wstring()), BreedBytes(5, "OLD", 1));
         MakeSymbolicLink(in / "link.cat", "real.cat");
         return (in / "link.cat").wstring();
       },
       {"donor.cat", "link.cat", "real.cat"},
       "real.cat"},
      {"\\\\?\\ name with a trailing dot beside its twin",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "a.cat").wstring()), BreedBytes(5, "OLD", 1));
         WriteExactly(L"\\\\?\\" + (in / "a.cat.").wstring(), old);
         return L"\\\\?\\" + (in / "a.cat.").wstring();
       },
       {"a.cat", "a.cat.", "donor.cat"},
       "a.cat."},
      // In a case-sensitive folder (as WSL makes them, and as wine's are), both ways round.
      {"a twin in another case, the lower one",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "b.cat").wstring()), BreedBytes(5, "OLD", 1));
         WriteCaseTwin(in / "B.CAT", old);
         return (in / "b.cat").wstring();
       },
       {"B.CAT", "b.cat", "donor.cat"},
       "b.cat"},
      {"a twin in another case, the upper one",
       [&](const fs::path& in) {
         WriteBytes(Utf8FromWide((in / "b.cat").wstring()), BreedBytes(5, "OLD", 1));
         WriteCaseTwin(in / "B.CAT", old);
         return (in / "B.CAT").wstring();
       },
       {"B.CAT", "b.cat", "donor.cat"},
       "B.CAT"},
  };
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
    const std::string target = Utf8FromWide(c.make(folder.Path()));
    const TProcessResult dryRun = RunProcess({converter, "-n", donor, target});
    EXPECT_EQ(dryRun.Out, target + ": would be saved\n") << c.name << dryRun.Err;
    const TProcessResult result = RunProcess({converter, donor, target});
    EXPECT_EQ(result.ExitCode, 0) << c.name << result.Err;
    EXPECT_EQ(result.Out, target + ": saved\n") << c.name;
    EXPECT_EQ(folder.Names(), c.names) << c.name;
    for (const std::string& name : c.names) {
      const std::string exact = Utf8FromWide(
          L"\\\\?\\" +
          (folder.Path() / fs::path(std::u8string(name.begin(), name.end()))).wstring());
      if (name == c.converted) {
        EXPECT_EQ(ReadBytes(exact), BreedBytes(5, "NEW", 1)) << c.name;
      } else if (name != "donor.cat" && name != "link.cat") {
        EXPECT_EQ(ReadBytes(exact), BreedBytes(5, "OLD", 1)) << c.name << ": " << name;
      }
    }
    // A dangling link or a name with a trailing dot would keep the folder from being removed.
    for (const std::string& name : c.names) {
      DeleteFileW((L"\\\\?\\" +
                   (folder.Path() / fs::path(std::u8string(name.begin(), name.end()))).wstring())
                      .c_str());
    }
  }
}

// Where a replace could not keep the file the same file, the converter writes it in place, and
// the dry run says so beforehand.
TEST(ConvertWin32Test, FilesThatAReplaceCannotKeepAreSavedInPlace) {
  struct TCase {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& target)> hold;
  };
  const TCase cases[] = {
      {"held open by the game without delete sharing", {}},
      {"with another hard link",
       [](const fs::path&, const fs::path& target) {
         ASSERT_TRUE(CreateHardLinkW((target.parent_path() / "mod copy.cat").c_str(),
                                     target.c_str(), nullptr));
       }},
      {"in a folder that takes no new file", {}},
  };
  const TTempFolder local;
  const TLocalAppData localAppData(local.Path());
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
    const std::string target = folder.Write("target.cat", BreedBytes(5, "OLD", 1));
    const fs::path targetPath = folder.Path() / "target.cat";
    if (c.hold) {
      c.hold(folder.Path(), targetPath);
    }
    const std::string label = c.name;
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (label.starts_with("held")) {
      holder = CreateFileW(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    }
    const std::vector<std::string> names = folder.Names();
    std::optional<TFolderClosedToNewFiles> closed;
    if (label.starts_with("in a folder")) {
      closed.emplace(folder.Path());
    }
    const TProcessResult dryRun = RunProcess({converter, "-n", donor, target});
    EXPECT_EQ(dryRun.Out, target + ": would be saved in place\n") << label << dryRun.Err;
    EXPECT_EQ(ReadBytes(target), BreedBytes(5, "OLD", 1)) << label;
    const TProcessResult result = RunProcess({converter, donor, target});
    EXPECT_EQ(result.ExitCode, 0) << label << result.Err;
    EXPECT_EQ(result.Out, target + ": saved in place\n") << label;
    EXPECT_EQ(ReadBytes(target), BreedBytes(5, "NEW", 1)) << label;
    EXPECT_EQ(folder.Names(), names) << label;
    EXPECT_TRUE(!fs::exists(local.Path() / "Quillbrand") ||
                fs::is_empty(local.Path() / "Quillbrand"))
        << label;
    if (holder != INVALID_HANDLE_VALUE) {
      CloseHandle(holder);
    }
  }
}

// Where the target's folder takes no safety copy and the user's state folder is a file, the dry
// run and the save both refuse, and the target stays as it was.
TEST(ConvertWin32Test, StateFolderThatIsAFileRefusesDryRunAndSaveAlike) {
  const TTempFolder local;
  WriteBytes(Utf8FromWide((local.Path() / "Quillbrand").wstring()), ToBytes("a file"));
  const TLocalAppData localAppData(local.Path());
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string target = folder.Write("target.cat", BreedBytes(5, "OLD", 1));
  const TFolderClosedToNewFiles closed(folder.Path());
  const std::string refused =
      target + ": not converted: it could not be written and is unchanged\n";
  for (const bool dryRun : {true, false}) {
    const TProcessResult result = dryRun ? RunProcess({converter, "-n", donor, target})
                                         : RunProcess({converter, donor, target});
    EXPECT_EQ(result.ExitCode, 2) << dryRun;
    EXPECT_EQ(result.Out, refused) << dryRun;
    EXPECT_NE(result.Err.find(target + ": Dateizugriff verweigert."), std::string::npos)
        << result.Err;
  }
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "OLD", 1));
  EXPECT_EQ(folder.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
}

}  // namespace
