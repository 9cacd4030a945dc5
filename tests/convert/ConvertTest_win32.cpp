#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProcess.h"
#include "TempFolder.h"
#include "WideText.h"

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

}  // namespace
