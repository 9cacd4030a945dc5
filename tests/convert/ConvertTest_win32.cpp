#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "RunProcess.h"
#include "TempFolder.h"
#include "WideText.h"
#include "WindowsFiles_win32.h"

// What only Windows shows of the converter: file attributes and names beyond the ANSI code page.
namespace {

namespace fs = std::filesystem;

const std::string converter = QUILLBRAND_CONVERT_PATH;
const std::string converterWithFaults = QUILLBRAND_CONVERT_FAULTS_PATH;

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

// ReplaceFileW failing part-way (a stand-in in the converter's import table): the line says what
// state the file is in, and where its content is when it is not in its place.
TEST(ConvertWin32Test, FailedReplaceSaysWhatStateTheFileIsIn) {
  struct TCase {
    const wchar_t* fault;
    int exitCode;
    std::string line;  // after "TARGET: "
    TBytes atTarget;   // empty: the file is gone, its contents are beside it
  };
  const std::string unchanged = "not converted: it could not be written and is unchanged\n";
  const TCase cases[] = {
      {L"1175", 2, unchanged, BreedBytes(5, "OLD", 1)},
      {L"1176", 0, "saved\n", BreedBytes(5, "NEW", 1)},
      {L"1177", 2, unchanged, BreedBytes(5, "OLD", 1)},
      {L"1176+", 2, "not converted: it could not be written; its old content is at ", {}},
      {L"1177+", 2, "not converted: it could not be written; its old content is at ", {}},
      // The new file taken away before the replace (by a cleaner, say): not saved.
      {L"2", 2, unchanged, BreedBytes(5, "OLD", 1)},
  };
  for (const TCase& c : cases) {
    const TTempFolder folder;
    const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
    const std::string target = folder.Write("target.cat", BreedBytes(5, "OLD", 1));
    ASSERT_TRUE(SetEnvironmentVariableW(L"QUILLBRAND_REPLACE_FAULT", c.fault));
    const TProcessResult result = RunProcess({converterWithFaults, donor, target});
    SetEnvironmentVariableW(L"QUILLBRAND_REPLACE_FAULT", nullptr);
    const std::string label = fs::path(c.fault).string();
    EXPECT_EQ(result.ExitCode, c.exitCode) << label << result.Err;
    ASSERT_EQ(result.Out.rfind(target + ": " + c.line, 0), 0u) << label << result.Out;
    if (!c.atTarget.empty()) {
      EXPECT_EQ(result.Out, target + ": " + c.line) << label;
      EXPECT_EQ(ReadBytes(target), c.atTarget) << label;
      EXPECT_EQ(folder.Names(), (std::vector<std::string>{"donor.cat", "target.cat"})) << label;
      continue;
    }
    const std::string rest = result.Out.substr(target.size() + 2 + c.line.size());
    const std::string separator = " and its new content is at ";
    const std::size_t split = rest.find(separator);
    ASSERT_NE(split, std::string::npos) << rest;
    ASSERT_EQ(rest.back(), '\n');
    const std::string oldPlace = rest.substr(0, split);
    const std::string newPlace =
        rest.substr(split + separator.size(), rest.size() - split - separator.size() - 1);
    EXPECT_EQ(ReadBytes(oldPlace), BreedBytes(5, "OLD", 1)) << label;
    EXPECT_EQ(ReadBytes(newPlace), BreedBytes(5, "NEW", 1)) << label;
    EXPECT_NE(result.Err.find("E/A-Fehler " + label.substr(0, 4) + ": "), std::string::npos)
        << result.Err;
    EXPECT_NE(result.Err.find(newPlace), std::string::npos) << result.Err;
    EXPECT_EQ(folder.Names().size(), 3u) << label;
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

}  // namespace
