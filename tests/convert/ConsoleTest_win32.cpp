#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "ConsoleOutput_win32.h"
#include "RunProcess_win32.h"
#include "TempFolder.h"
#include "WideText.h"

// What the converter writes on Windows: UTF-16 to a console whatever its code page, UTF-8 bytes
// with CR LF line ends to a pipe or a file; and the arguments it takes in UTF-16.
namespace {

const std::string converter = QUILLBRAND_CONVERT_PATH;

std::wstring Utf16Of(const std::string& utf8) {
  return WideFromUtf8(utf8).value_or(L"(not UTF-8)");
}

TEST(ConsoleTextTest, IsTheUtf8TextInUtf16WithCrLfLineEnds) {
  struct TCase {
    std::string utf8;
    std::wstring console;
  };
  const TCase cases[] = {
      {"", L""},
      {"a.cat: saved\n", L"a.cat: saved\r\n"},
      {"Größe.cat: saved\n", L"Größe.cat: saved\r\n"},
      {"Ungültiger Dateiname.\n\n", L"Ungültiger Dateiname.\r\n\r\n"},
      {"already\r\nended\r\n", L"already\r\nended\r\n"},
      {"猫 🐈", L"猫 \xD83D\xDC08"},
      // A lone surrogate of a name, in its three-byte form, shows as that surrogate.
      {"a\xED\xA0\x80.cat", L"a\xD800.cat"},
      {"a\xFF.cat\n", L"a\uFFFD.cat\r\n"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ConsoleTextFromUtf8(c.utf8), c.console) << c.utf8;
  }
}

// A console takes its text in pieces, none of which ends between the halves of a surrogate pair,
// which the console would show as two broken characters.
TEST(ConsoleTextTest, PiecesNeverCutASurrogatePair) {
  const std::wstring cat = L"\xD83D\xDC08";
  struct TCase {
    std::wstring text;
    std::size_t first;
  };
  const TCase cases[] = {
      {L"", 0},
      {L"short " + cat, 8},
      {std::wstring(consolePiece, L'a') + cat, consolePiece},
      {std::wstring(consolePiece - 1, L'a') + cat, consolePiece - 1},
      {std::wstring(consolePiece - 2, L'a') + cat + L"b", consolePiece},
      {std::wstring(consolePiece - 1, L'a') + cat + cat, consolePiece - 1},
      // A lone high surrogate that ends the text is written with it.
      {std::wstring(consolePiece - 1, L'a') + L"\xD83D", consolePiece},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ConsolePieceLength(c.text), c.first) << c.text.size();
  }
  // Every piece of a text of pairs alone holds whole pairs.
  std::wstring pairs;
  for (int i = 0; i < 3 * static_cast<int>(consolePiece); ++i) {
    pairs += i % 3 == 0 ? L"x" : cat;
  }
  for (std::wstring_view rest = pairs; !rest.empty();) {
    const std::size_t length = ConsolePieceLength(rest);
    ASSERT_GT(length, 0u);
    EXPECT_FALSE(rest[length - 1] >= 0xD800 && rest[length - 1] <= 0xDBFF) << rest.size();
    rest.remove_prefix(length);
  }
}

// A target that is saved and one in a missing folder, both beyond ASCII.
struct TRun {
  TTempFolder folder;
  std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  std::string saved = folder.Write("Größe.cat", BreedBytes(5, "OLD", 1));
  std::string refused = folder.File("Neuer Ördner/Kätzchen.cat");

  std::vector<std::string> Command() const { return {converter, donor, saved, refused}; }
  std::string Out() const {
    return saved + ": saved\r\n" + refused + ": not converted: it could not be read\r\n";
  }
  std::string Err() const {
    return "quillbrand-convert: " + refused + ": Ungültiger Dateiname.\r\n";
  }
};

HANDLE InheritableFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(ConsoleOutputTest, PipesAndFilesGetUtf8WithoutAMarkAndCrLfLineEnds) {
  const TRun run;
  const TProcessResult piped = RunProcessAsWritten(run.Command());
  EXPECT_EQ(piped.ExitCode, 2);
  EXPECT_EQ(piped.Out, run.Out());
  EXPECT_EQ(piped.Err, run.Err());
  EXPECT_EQ(ReadBytes(run.saved), BreedBytes(5, "NEW", 1));

  const TRun again;
  const std::wstring outPath = again.folder.Path() / L"out.txt";
  const std::wstring errPath = again.folder.Path() / L"err.txt";
  const HANDLE out = InheritableFile(outPath);
  const HANDLE err = InheritableFile(errPath);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);
  const TProcessResult toFiles = RunProcessAsWritten(again.Command(), out, err);
  CloseHandle(out);
  CloseHandle(err);
  EXPECT_EQ(toFiles.ExitCode, 2);
  EXPECT_EQ(ReadBytes(Utf8FromWide(outPath)), ToBytes(again.Out()));
  EXPECT_EQ(ReadBytes(Utf8FromWide(errPath)), ToBytes(again.Err()));
}

// Started without standard output and error (as by a scheduler), the converter still saves, and
// counts the lines it could not write as a failure.
TEST(ConsoleOutputTest, NoOutputHandlesLeaveTheSaveButFailTheRun) {
  const TRun run;
  const TProcessResult result =
      RunProcessAsWritten(run.Command(), INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(ReadBytes(run.saved), BreedBytes(5, "NEW", 1));

  const TRun allSaved;
  const std::vector<std::string> command{converter, allSaved.donor, allSaved.saved};
  EXPECT_EQ(RunProcessAsWritten(command, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE).ExitCode, 2);
  EXPECT_EQ(ReadBytes(allSaved.saved), BreedBytes(5, "NEW", 1));
}

HANDLE InheritableReadOnlyFile(const std::wstring& path) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An output that refuses every write: a failing standard output is said on standard error and
// fails the run; a failing standard error leaves the lines on standard output.
TEST(ConsoleOutputTest, FailingOutputsFailTheRunAndKeepTheOtherOutput) {
  const TRun run;
  const HANDLE refusing = InheritableReadOnlyFile(run.folder.Path() / L"refusing.txt");
  ASSERT_NE(refusing, INVALID_HANDLE_VALUE);
  const std::vector<std::string> allSaved{converter, run.donor, run.saved};
  const TProcessResult noOut = RunProcessAsWritten(allSaved, refusing, nullptr);
  EXPECT_EQ(noOut.ExitCode, 2);
  EXPECT_EQ(noOut.Err, "quillbrand-convert: standard output: Dateizugriff verweigert.\r\n");
  EXPECT_EQ(ReadBytes(run.saved), BreedBytes(5, "NEW", 1));

  const TProcessResult noErr = RunProcessAsWritten(run.Command(), nullptr, refusing);
  EXPECT_EQ(noErr.ExitCode, 2);
  EXPECT_EQ(noErr.Out, run.Out());

  const TProcessResult help = RunProcessAsWritten({converter, "--help"}, refusing, nullptr);
  EXPECT_EQ(help.ExitCode, 2);
  CloseHandle(refusing);
}

// Every row of the screen buffer, without the blanks that fill it out.
std::vector<std::wstring> ScreenRows(HANDLE buffer) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  std::vector<std::wstring> rows;
  if (!GetConsoleScreenBufferInfo(buffer, &info)) {
    return rows;
  }
  for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ReadConsoleOutputCharacterW(buffer, row.data(), static_cast<DWORD>(row.size()), {0, y}, &read);
    row.resize(read);
    row.erase(row.find_last_not_of(L' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

// The screen buffer of a console whose code page cannot hold the names: the program writes text,
// not bytes, to it.
TEST(ConsoleOutputTest, AConsoleShowsTheTextWhateverItsCodePage) {
  FreeConsole();
  ASSERT_TRUE(AllocConsole());
  ASSERT_TRUE(SetConsoleOutputCP(850));
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE buffer =
      CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
  ASSERT_NE(buffer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetConsoleScreenBufferSize(buffer, {400, 50}));

  const TRun run;
  const TProcessResult result = RunProcessAsWritten(run.Command(), buffer, buffer);
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, "");
  EXPECT_EQ(result.Err, "");
  const std::vector<std::wstring> expected = {
      Utf16Of(run.saved + ": saved"),
      Utf16Of("quillbrand-convert: " + run.refused + ": Ungültiger Dateiname."),
      Utf16Of(run.refused + ": not converted: it could not be read"),
      L"",
  };
  EXPECT_EQ(ScreenRows(buffer), expected);
  CloseHandle(buffer);
  // The console's window goes with its host, once the host sees that no program is left; until
  // then it stays in front of the desktop, which the next test may need.
  const HWND window = GetConsoleWindow();
  FreeConsole();
  for (int i = 0; i < 500 && window && IsWindow(window); ++i) {
    Sleep(20);
  }
}

// Each argument reaches the converter as it was given, in UTF-16: beyond the ANSI code page, with
// quotes, blanks, wildcards and backslashes, none of them expanded or taken away.
TEST(ConsoleArgumentsTest, ReachTheConverterExactly) {
  const TTempFolder folder;
  const std::string donor = folder.Write("donor.cat", BreedBytes(2, "NEW", 2));
  const std::string names[] = {
      "Größe 猫 🐈.cat", "say \"ä\" *.cat", "\\\" both \\", "missing é\\", "*",
  };
  for (const std::string& name : names) {
    const std::string target = folder.File(name);
    const TProcessResult result = RunProcessAsWritten({converter, donor, target});
    EXPECT_EQ(result.ExitCode, 2) << name;
    EXPECT_EQ(result.Out, target + ": not converted: it could not be read\r\n") << name;
  }
  const TProcessResult option = RunProcessAsWritten({converter, "--ü猫", donor});
  EXPECT_EQ(option.ExitCode, 64);
  EXPECT_EQ(option.Err.rfind("quillbrand-convert: unknown option --ü猫\r\nusage: ", 0), 0u)
      << option.Err;
}

}  // namespace
