/*
 * Tests how the converter on Windows handles wildcards that cmd leaves unexpanded. QuotedArguments
 * reads the raw command line beside the C runtime's split arguments and marks which had a quoted
 * part. WildcardMatches tests one long name against a pattern, and ExpandWildcards lists the names
 * in a folder that match. The ExpandWildcardsTest fixture builds one folder of files for the
 * expansion tests and for runs of the built converter through RunCommandLine. Those runs check
 * that unquoted patterns reach it as names, quoted ones stay literal, and "/?" gives the help.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "RunProcess_win32.h"
#include "TempFolder.h"
#include "WideText.h"
#include "Wildcards_win32.h"

// The converter's arguments as cmd hands them over: wildcards unexpanded, quotes kept in the
// command line.
namespace {

namespace fs = std::filesystem;

// The path of the built converter comes from the build as a macro, so the end-to-end tests run the
// real program.
const std::string converter = QUILLBRAND_CONVERT_PATH;

TEST(QuotedArgumentsTest, TellsWhichArgumentsHadAQuotedPart) {
  struct TCase {
    std::wstring line;
    std::vector<std::wstring> arguments;  // as the C runtime splits them
    std::vector<bool> quoted;
  };
  // In the fourth case, a backslash before a quote gives a literal quote, and "\\\"" gives one
  // backslash and then opens a quoted part, so "\c d" counts as quoted. In the fifth, a doubled
  // quote inside quotes gives a literal quote. Even where the split disagrees, one flag still
  // comes back for each argument that was given.
  const TCase cases[] = {
      {L"prog *.cat", {L"*.cat"}, {false}},
      {L"\"C:\\Program Files\\prog.exe\" \"*.cat\" *.dog", {L"*.cat", L"*.dog"}, {true, false}},
      {L"prog  \t cats\\*.cat \"my cats\"\\*.cat",
       {L"cats\\*.cat", L"my cats\\*.cat"},
       {false, true}},
      {L"prog a\\\"b \\\\\"c d\"", {L"a\"b", L"\\c d"}, {false, true}},
      {L"prog \"say \"\"hi\"\"\" x\\\\y", {L"say \"hi\"", L"x\\\\y"}, {true, false}},
      {L"prog \"\"", {L""}, {true}},
      // Where the runtime read the line otherwise, nothing counts as unquoted.
      {L"prog *.cat *.dog", {L"*.cat"}, {true}},
      {L"prog *.cat", {L"other"}, {true}},
  };
  for (const TCase& c : cases) {
    // The line is turned to UTF-8 only so that a failure names the case.
    EXPECT_EQ(QuotedArguments(c.line, c.arguments), c.quoted) << Utf8FromWide(c.line);
  }
}

TEST(WildcardMatchesTest, MatchesLongNamesAsWindowsDoes) {
  struct TCase {
    std::wstring pattern;
    std::wstring name;
    bool matches;
  };
  // Matching is of the whole name and ignores case, including "ö". A "?" takes one character, and
  // a "*" takes none or more. "x.*" matches "x", so a trailing ".*" also takes a name with no dot,
  // but "*.cat" never stops short of the name's end, as "x.catalog" shows.
  const TCase cases[] = {
      {L"*.cat", L"tabby.cat", true},
      {L"*.cat", L"tabby.cat~", false},
      {L"*.cat", L"x.catalog", false},
      {L"*.cat", L"y.cats", false},
      {L"*.cat", L"TABBY.CAT", true},
      {L"*.CAT", L"Größe.cat", true},
      {L"t?bby.cat", L"tabby.cat", true},
      {L"?.cat", L"ab.cat", false},
      // A character beyond the BMP is one character.
      {L"?.cat", L"🐈.cat", true},
      {L"??.cat", L"🐈.cat", false},
      {L"a*b*c", L"aXbYbZc", true},
      {L"a*b", L"ab", true},
      {L"a*b", L"abc", false},
      {L"*~", L"tabby.cat~", true},
      {L"*.*", L"no-dot", true},
      {L"x.*", L"x", true},
      {L"x.*", L"xy", false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches)
        << Utf8FromWide(c.pattern) << " " << Utf8FromWide(c.name);
  }
}

class ExpandWildcardsTest : public testing::Test {
 protected:
  // "kittens.cat" is a folder, so a pattern also matches folders. "Größe 猫.cat" checks names
  // outside ASCII.
  void SetUp() override {
    fs::create_directory(folder_.Path() / "cats");
    fs::create_directory(folder_.Path() / "cats" / "kittens.cat");
    for (const char* name : {"b.cat", "A.cat", "c.cat", "Größe 猫.cat", "x.dog", "ab.cat"}) {
      folder_.Write(std::string("cats/") + name, BreedBytes(1, "OLD", 1));
    }
    hidden_ = folder_.Write("cats/hidden.cat", BreedBytes(1, "OLD", 1));
    // The hidden file is still expected in the listing of "*.cat".
    SetFileAttributesW(Wide(hidden_).c_str(), FILE_ATTRIBUTE_HIDDEN);
  }
  static std::wstring Wide(const std::string& utf8) { return WideFromUtf8(utf8).value(); }

  TTempFolder folder_;
  std::string hidden_;
};

TEST_F(ExpandWildcardsTest, GivesTheFolderAsTypedAndTheNamesInOrder) {
  const std::wstring cats = (folder_.Path() / "cats").wstring();
  struct TCase {
    std::wstring pattern;
    std::vector<std::wstring> names;
  };
  // Names come sorted without regard to case, so "A.cat" comes before "ab.cat" and "b.cat". A
  // forward slash also works as a separator, a ".." in the folder is kept as typed, and "GR*"
  // matches "Größe 猫.cat" regardless of case.
  const TCase cases[] = {
      {cats + L"\\*.cat",
       {L"A.cat", L"ab.cat", L"b.cat", L"c.cat", L"Größe 猫.cat", L"hidden.cat", L"kittens.cat"}},
      {cats + L"/?.cat", {L"A.cat", L"b.cat", L"c.cat"}},
      {cats + L"\\..\\cats\\*.dog", {L"x.dog"}},
      {cats + L"\\GR*", {L"Größe 猫.cat"}},
  };
  for (const TCase& c : cases) {
    // The folder as typed is everything up to and including the last separator. For the third
    // case, that is cats + "\..\cats\", so the expected name is cats + "\..\cats\x.dog".
    const std::wstring folder = c.pattern.substr(0, c.pattern.find_last_of(L"\\/") + 1);
    std::vector<std::wstring> expected;
    for (const std::wstring& name : c.names) {
      expected.push_back(folder + name);
    }
    const TExpansion expansion = ExpandWildcards(c.pattern);
    EXPECT_EQ(expansion.Names, expected) << Utf8FromWide(c.pattern);
    EXPECT_TRUE(expansion.Expanded);
  }
  // A \\?\ path's own question mark is no wildcard.
  const std::vector<std::wstring> long_ = ExpandWildcards(L"\\\\?\\" + cats + L"\\x.*").Names;
  EXPECT_EQ(long_, std::vector<std::wstring>{L"\\\\?\\" + cats + L"\\x.dog"});
}

TEST_F(ExpandWildcardsTest, LeavesWhatMatchesNothingOrIsNoPattern) {
  const std::wstring cats = (folder_.Path() / "cats").wstring();
  // A pattern with no match, one with no wildcard, a wildcard in a folder part ("c?ts", "c*") and
  // a folder that does not exist each come back as the single name given, with Expanded false.
  for (const std::wstring& pattern :
       {cats + L"\\*.horse", cats + L"\\A.cat", (folder_.Path() / "c?ts").wstring() + L"\\A.cat",
        (folder_.Path() / "c*").wstring() + L"\\*.cat", std::wstring(L"no-such-folder\\*.cat")}) {
    const TExpansion expansion = ExpandWildcards(pattern);
    EXPECT_EQ(expansion.Names, std::vector<std::wstring>{pattern}) << Utf8FromWide(pattern);
    EXPECT_FALSE(expansion.Expanded);
  }
}

// The converter as cmd starts it: an unquoted pattern is expanded, a quoted one is a name, and
// "/?" asks for the help.
TEST_F(ExpandWildcardsTest, ConverterExpandsWhatCmdHandsOver) {
  // The donor's bytes differ from the cats' files, so a save that did happen would show on disk.
  const std::string donor = folder_.Write("donor.cat", BreedBytes(2, "NEW", 2));
  // The program's path is quoted because it is the first item of the command line and may hold
  // spaces.
  const std::wstring quotedConverter = L"\"" + Wide(converter) + L"\"";
  const std::wstring cats = (folder_.Path() / "cats").wstring();

  // The donor is quoted and the pattern is not. So "?.cat" expands to the three one-letter names
  // in sorted order, and "ab.cat" is left out.
  const TProcessResult expanded =
      RunCommandLine(quotedConverter + L" -n \"" + Wide(donor) + L"\" " + cats + L"\\?.cat");
  EXPECT_EQ(expanded.ExitCode, 0) << expanded.Err;
  const std::string folder = Utf8FromWide(cats) + "\\";
  EXPECT_EQ(expanded.Out, folder + "A.cat: would be saved\r\n" + folder +
                              "b.cat: would be saved\r\n" + folder + "c.cat: would be saved\r\n");

  // A quoted pattern is a literal name "?.cat", which cannot be read, so the exit code is 2.
  const TProcessResult quoted =
      RunCommandLine(quotedConverter + L" -n \"" + Wide(donor) + L"\" \"" + cats + L"\\?.cat\"");
  EXPECT_EQ(quoted.ExitCode, 2);
  EXPECT_EQ(quoted.Out, folder + "?.cat: not converted: it could not be read\r\n");

  const TProcessResult nothing =
      RunCommandLine(quotedConverter + L" -n \"" + Wide(donor) + L"\" " + cats + L"\\*.horse");
  EXPECT_EQ(nothing.Out, folder + "*.horse: not converted: it could not be read\r\n");

  // "/?" gives the help even after an option and before other arguments. After "--" it is just a
  // name, and the run fails with 2.
  for (const wchar_t* arguments : {L"/?", L"-n /? x y"}) {
    const TProcessResult help = RunCommandLine(quotedConverter + L" " + arguments);
    EXPECT_EQ(help.ExitCode, 0) << Utf8FromWide(arguments);
    EXPECT_EQ(help.Out.rfind("usage: quillbrand-convert ", 0), 0u) << help.Out;
  }
  EXPECT_EQ(RunCommandLine(quotedConverter + L" -- /? x").ExitCode, 2);
  // A pattern that matches nothing is said as a shell's would be, by the name that it then is.
  EXPECT_EQ(nothing.Err, "quillbrand-convert: " + folder + "*.horse: Datei nicht gefunden.\r\n");
  // A folder that does not exist before the wildcard gives another system message than a pattern
  // in an existing folder that matches nothing.
  const TProcessResult noFolder =
      RunCommandLine(quotedConverter + L" -n \"" + Wide(donor) + L"\" " + cats + L"\\none\\*.cat");
  EXPECT_EQ(noFolder.Err,
            "quillbrand-convert: " + folder + "none\\*.cat: Ungültiger Dateiname.\r\n");
  // The dry runs left the matched files as they were.
  EXPECT_EQ(ReadBytes(folder_.File("cats/A.cat")), BreedBytes(1, "OLD", 1));
}

// The converter's own wildcards give long names alone, never a short 8.3 name's match (a backup
// "tabby.cat~" is TABBY~1.CAT), and a name that one gives is a name even where it begins with "-".
TEST(ConverterWildcardsTest, GiveLongNamesThatAreNeverOptions) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.dog", BreedBytes(2, "NEW", 2));
  // Only "tabby.cat" and "-Sx.cat" end in ".cat". The others end in ".cat" plus more and must not
  // be picked up through a short name. "-Sx.cat" also checks that a matched name starting with "-"
  // is not read as an option.
  for (const char* name : {"tabby.cat", "tabby.cat~", "x.catalog", "y.cats", "-Sx.cat"}) {
    folder.Write(name, BreedBytes(1, "OLD", 1));
  }
  // The current directory belongs to the whole process, so it is put back before any expectation
  // runs. That way the later tests see it unchanged even when this one fails.
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.Path().c_str()));
  const std::wstring quotedConverter = L"\"" + WideFromUtf8(converter).value() + L"\"";
  const TProcessResult dry =
      RunCommandLine(quotedConverter + L" -n \"" + WideFromUtf8(donor).value() + L"\" *.cat");
  // With "-b", the converter saves for real and makes backups.
  const TProcessResult real =
      RunCommandLine(quotedConverter + L" -b \"" + WideFromUtf8(donor).value() + L"\" *.cat");
  SetCurrentDirectoryW(before);
  EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
  EXPECT_EQ(dry.Out, "-Sx.cat: would be saved\r\ntabby.cat: would be saved\r\n");
  EXPECT_EQ(real.ExitCode, 0) << real.Err;
  // "tabby.cat~" already exists, so the backup of "tabby.cat" takes the numbered name
  // "tabby.cat.~1~". "-Sx.cat" had no backup and gets the plain "~" name.
  EXPECT_EQ(real.Out,
            "-Sx.cat: saved; its backup is at -Sx.cat~\r\ntabby.cat: saved; its backup is at "
            "tabby.cat.~1~\r\n");
  // The pre-existing "tabby.cat~" and the files that did not match are left byte for byte.
  for (const char* name : {"x.catalog", "y.cats", "tabby.cat~"}) {
    EXPECT_EQ(ReadBytes(folder.File(name)), BreedBytes(1, "OLD", 1)) << name;
  }
  EXPECT_EQ(ReadBytes(folder.File("tabby.cat")), BreedBytes(1, "NEW", 1));
  EXPECT_EQ(ReadBytes(folder.File("tabby.cat.~1~")), BreedBytes(1, "OLD", 1));
}

}  // namespace
