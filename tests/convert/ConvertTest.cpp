/*
 * Runs the converter as a separate program on files in a fresh temporary folder, then checks its
 * exit status, its standard output and error, and the bytes and names left behind. Every test goes
 * through the ConvertTest fixture: Convert passes the donor first, then the targets and any
 * options, as command-line arguments, and folder_ is new for each test. The expected files show
 * each target's region replaced by the donor's, with one line per target on standard output and
 * one more line on standard error for a file error. Status 0 means every target saved, 1 a
 * refusal, 2 a file error and 64 a misuse of the command line. The worst outcome across all
 * targets decides the status.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <tuple>

#include "BreedState.h"
#include "RunProcess.h"
#include "TempFolder.h"

// The converter as its users run it: the real program on real files.
namespace {

// Each test runs the converter at this path as its own process, so the program and its arguments
// are what a user would run.
const std::string converter = QUILLBRAND_CONVERT_PATH;

// Substring test used for messages whose full text the test does not pin down; an empty part
// always matches.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Gives every test a fresh temporary folder through folder_, so files from one test never meet
// another.
class ConvertTest : public testing::Test {
 protected:
  // Puts the converter's path first and the given arguments after it in their order. The first
  // path that is not an option is taken as the donor, and the rest are targets.
  TProcessResult Convert(const std::vector<std::string>& paths) const {
    std::vector<std::string> command{converter};
    command.insert(command.end(), paths.begin(), paths.end());
    return RunProcess(command);
  }

  // Every file a test writes goes here, and folder_.Names() is compared against exact lists, so
  // any stray backup or temporary file fails a test.
  TTempFolder folder_;
};

// Two targets with different prefixes and suffixes each take the donor's 3000-byte body in place.
// The donor itself is left untouched, and no extra file appears in the folder.
TEST_F(ConvertTest, ConvertsEveryTargetInPlace) {
  const std::string body1(3000, 'D');
  const TBytes donor = BreedBytes(100, body1, 50, 'd');
  const std::string donorPath = folder_.Write("donor.cat", donor);
  // The second target's region straddles the boundary between two chunks of the load.
  const std::string target1 = folder_.Write("one.cat", BreedBytes(10, std::string(3000, 'a'), 7));
  const std::string target2 = folder_.Write("two.dog", BreedBytes(1990, std::string(3000, 'b'), 0));

  // Both targets are listed after the donor; their "saved" lines must come out in argument order.
  const TProcessResult result = Convert({donorPath, target1, target2});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, target1 + ": saved\n" + target2 + ": saved\n");
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(ReadBytes(target1), BreedBytes(10, body1, 7));
  EXPECT_EQ(ReadBytes(target2), BreedBytes(1990, body1, 0));
  EXPECT_EQ(ReadBytes(donorPath), donor);
  // Proves the converter leaves no temporary or backup file beside the targets when no backup is
  // asked for.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "one.cat", "two.dog"}));
}

// One row of the outcome table: the donor and target bytes, the exit status expected, the message
// and where it appears, and what the target must hold afterwards.
struct TOutcomeCase {
  // Used both as the test's name suffix and by PrintTo, so it must be unique and a valid test-name
  // identifier.
  const char* name;
  TBytes donor;
  std::optional<TBytes> target;  // none: the target is not a file
  // 0 for saved, 1 for a refusal, 2 for a file error; 2 also decides that message is looked for on
  // standard error rather than standard output.
  int exitCode;
  std::string message;              // the line's refusal, or the file error on standard error
  std::optional<TBytes> converted;  // none: the target must stay as it was
  std::string fate = "";            // the line after "target.cat: " where a file error gives it
};

// Combines the fixture's temporary folder with a TOutcomeCase parameter, so each table row runs in
// its own clean folder.
class ConvertOutcomeTest : public ConvertTest, public testing::WithParamInterface<TOutcomeCase> {};

// Found by googletest through argument-dependent lookup, so a failing case is shown by its name
// rather than as raw bytes.
void PrintTo(const TOutcomeCase& c, std::ostream* out) {
  *out << c.name;
}

// For each row, writes the donor and, where given, the target, runs one conversion, and checks the
// single output line, the error channel and the files left.
TEST_P(ConvertOutcomeTest, SavesOrLeavesTheTargetAlone) {
  const TOutcomeCase& c = GetParam();
  const std::string donor = folder_.Write("donor.cat", c.donor);
  // The target's path is fixed before any file is written, so a missing target is simply a name
  // that was never created.
  std::string target = folder_.File("target.cat");
  // With no target bytes, the row's message picks how the target is absent: a folder stands in its
  // place, the path runs through a folder that does not exist, or otherwise nothing is made.
  if (c.target) {
    folder_.Write("target.cat", *c.target);
  } else if (c.message == "Dateizugriff verweigert.") {
    std::filesystem::create_directory(target);
  } else if (c.message == "Ungültiger Dateiname.") {
    target = folder_.File("missing-folder/target.cat");
  }

  const TProcessResult result = Convert({donor, target});
  EXPECT_EQ(result.ExitCode, c.exitCode) << result.Out << result.Err;
  // rfind with position 0 is a starts-with test: the only line must begin with the target's path
  // and ": ".
  EXPECT_EQ(result.Out.rfind(target + ": ", 0), 0u) << result.Out;
  // Exactly one line on standard output, whatever the outcome, since only one target is named.
  EXPECT_EQ(std::count(result.Out.begin(), result.Out.end(), '\n'), 1) << result.Out;
  // Only file-error rows give fate; for them the whole output line is fixed, not just its start.
  if (!c.fate.empty()) {
    EXPECT_EQ(result.Out, target + ": " + c.fate + "\n");
  }
  // Each outcome is said once: a refusal in its line alone, a file error's own text in one line
  // on standard error beside the line that names the target's fate.
  if (c.exitCode == 2) {
    EXPECT_TRUE(Contains(result.Err, c.message)) << result.Err;
    EXPECT_EQ(result.Err.rfind("quillbrand-convert: ", 0), 0u) << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_FALSE(Contains(result.Out, c.message)) << result.Out;
  } else {
    EXPECT_TRUE(Contains(result.Out, c.message)) << result.Out;
    EXPECT_EQ(result.Err, "");
  }
  if (c.target) {
    // Without converted bytes the target must be byte for byte what was written, so a refused or
    // failed conversion leaves no partial change.
    EXPECT_EQ(ReadBytes(target), c.converted ? *c.converted : *c.target);
  }
  EXPECT_EQ(ReadBytes(donor), c.donor);
  const auto names = folder_.Names();
  // Donor plus target when the target is a file or a folder, otherwise the donor alone. Either way
  // no temporary file or backup may be left behind.
  EXPECT_EQ(names.size(), c.target || c.message == "Dateizugriff verweigert." ? 2u : 1u);
}

// Shared by many rows and by the Usage and version tests as a small file that has a region.
const TBytes small = BreedBytes(3, "body", 3);

// Rows run in this order under their names. For example, SpansDifferByOne pairs the bodies "body"
// and "bod", one byte apart, and expects status 1 with "differ in length". NeitherHasARegion names
// the donor, because the donor is the file checked first. The capacity rows put a full store in
// the donor's or the target's place and still save, while the rows built from StoreCapacity - 21
// expect status 2 with the limit named on both channels.
const TOutcomeCase outcomeCases[] = {
    {"Saved", BreedBytes(0, "ABCD", 0), BreedBytes(5, "wxyz", 5), 0, "", BreedBytes(5, "ABCD", 5)},
    {"SpansDifferByOne", small, BreedBytes(3, "bod", 4), 1, "differ in length", std::nullopt},
    {"DonorWithoutStart", ToBytes("no start talk about me"), small, 1, "donor.cat has no region",
     std::nullopt},
    {"DonorWithoutEnd", ToBytes("xx; but no end"), small, 1, "donor.cat has no region",
     std::nullopt},
    {"TargetWithoutStart", small, ToBytes("body talk about me"), 1, "target.cat has no region",
     std::nullopt},
    {"TargetEndCutByTheEndOfTheFile", small, ToBytes("xx; body talk about m"), 1,
     "target.cat has no region", std::nullopt},
    {"TargetWithCapitals", small, ToBytes("; body Talk About Me"), 1, "target.cat has no region",
     std::nullopt},
    {"TargetEndBeforeStart", small, ToBytes("talk about me; body"), 1, "target.cat has no region",
     std::nullopt},
    {"TargetSemicolonTab", small, ToBytes(";\tbody talk about me"), 1, "target.cat has no region",
     std::nullopt},
    {"EmptyTarget", small, TBytes{}, 1, "target.cat has no region", std::nullopt},
    {"NeitherHasARegion", ToBytes("abc"), ToBytes("def"), 1, "donor.cat has no region",
     std::nullopt},
    {"DonorOfAFullStore", BreedBytes(StoreCapacity - 20, "1234", 1), BreedBytes(0, "abcd", 9), 0,
     "", BreedBytes(0, "1234", 9)},
    {"TargetOfAFullStore", BreedBytes(0, "1234", 0), BreedBytes(1, "abcd", StoreCapacity - 20), 0,
     "", BreedBytes(1, "1234", StoreCapacity - 20)},
    {"TargetOverTheLimit", small, BreedBytes(3, "body", StoreCapacity - 21), 2,
     "höchstens 2000000 Bytes", std::nullopt, "not converted: it is larger than 2,000,000 bytes"},
    {"DonorOverTheLimit", BreedBytes(3, "body", StoreCapacity - 21), small, 2,
     "höchstens 2000000 Bytes", std::nullopt,
     "not converted: the donor is larger than 2,000,000 bytes"},
    {"MissingTarget", small, std::nullopt, 2, "Datei nicht gefunden.", std::nullopt,
     "not converted: it could not be read"},
    {"TargetInAMissingFolder", small, std::nullopt, 2, "Ungültiger Dateiname.", std::nullopt,
     "not converted: it could not be read"},
    {"TargetIsAFolder", small, std::nullopt, 2, "Dateizugriff verweigert.", std::nullopt,
     "not converted: it is a folder"},
};

// Names each instance after the row's name, so a run lists cases such as
// Cases/ConvertOutcomeTest.SavesOrLeavesTheTargetAlone/Saved.
INSTANTIATE_TEST_SUITE_P(Cases, ConvertOutcomeTest, testing::ValuesIn(outcomeCases),
                         [](const auto& value) { return std::string(value.param.name); });

// Mixes outcomes in one run to show that the exit status is the worst among the targets (2 over 1
// over 0). Lines keep argument order, and one target's failure does not stop the next from being
// saved.
TEST_F(ConvertTest, WorstOutcomeDecidesTheExitStatus) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(0, "new", 0));
  const std::string good = folder_.Write("good.cat", BreedBytes(4, "old", 4));
  // Has no region, so it is refused as a target and, when named first, stands for a donor without
  // a region.
  const std::string refused = folder_.Write("refused.cat", ToBytes("no region"));
  // Never written, so as donor or target it gives the file-not-found error.
  const std::string missing = folder_.File("missing.cat");

  // One refusal beside one save gives status 1; the good target is still converted from the donor.
  const TProcessResult someRefused = Convert({donor, refused, good});
  EXPECT_EQ(someRefused.ExitCode, 1);
  EXPECT_TRUE(Contains(someRefused.Out, refused + ": refused: ")) << someRefused.Out;
  EXPECT_TRUE(Contains(someRefused.Out, good + ": saved\n")) << someRefused.Out;
  EXPECT_EQ(someRefused.Err, "");
  EXPECT_EQ(ReadBytes(good), BreedBytes(4, "new", 4));
  // The refusal of a target, or of every target where the donor is the file without a region.
  const std::string refusal =
      refused + " has no region from \"; \" to \"talk about me\", so nothing was converted.";

  // The missing target raises the status to 2, while the refused and good targets after it still
  // get their own lines in order.
  const TProcessResult someFailed = Convert({donor, missing, refused, good});
  EXPECT_EQ(someFailed.ExitCode, 2);
  EXPECT_EQ(someFailed.Err, "quillbrand-convert: " + missing + ": Datei nicht gefunden.\n");
  EXPECT_EQ(someFailed.Out, missing + ": not converted: it could not be read\n" + refused +
                                ": refused: " + refusal + "\n" + good + ": saved\n");

  // The donor's error is said once, however many targets it leaves unconverted.
  const TProcessResult donorMissing = Convert({missing, good, refused});
  // With the donor unreadable, no target is read or changed. Each still gets a line, but standard
  // error holds only the donor's one line.
  EXPECT_EQ(donorMissing.ExitCode, 2);
  EXPECT_EQ(donorMissing.Err, "quillbrand-convert: " + missing + ": Datei nicht gefunden.\n");
  EXPECT_EQ(donorMissing.Out, good + ": not converted: the donor could not be read\n" + refused +
                                  ": not converted: the donor could not be read\n");

  // A donor without a region refuses every target, each in its line alone.
  const TProcessResult noDonorRegion = Convert({refused, good, donor});
  // The donor file from earlier is named here as a target too, and is refused like the others with
  // the same text naming the donor that has no region.
  EXPECT_EQ(noDonorRegion.ExitCode, 1);
  EXPECT_EQ(noDonorRegion.Out,
            good + ": refused: " + refusal + "\n" + donor + ": refused: " + refusal + "\n");
  EXPECT_EQ(noDonorRegion.Err, "");
}

// Files that another account owns or that a read-only disk holds, as an ordinary user meets them:
// a donor that may only be read serves, and a target that may only be read is said to be one that
// could not be written, as a folder is said to be a folder, in the donor's place too.
TEST_F(ConvertTest, ReadOnlyFilesAndFoldersAreSaidForWhatTheyAre) {
  namespace fs = std::filesystem;
  // Read for owner, group and others and writable by no one, which makes both the donor and the
  // locked target read-only.
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // The folder itself stays fully writable, so a new file may replace the target there. The only
  // refusals then come from the files' own modes.
  fs::permissions(folder_.Path(), fs::perms::all);
  const TBytes donorBytes = BreedBytes(2, "NEW", 2);
  const std::string donor = folder_.Write("donor.cat", donorBytes);
  const std::string target = folder_.Write("target.cat", BreedBytes(5, "OLD", 1));
  const std::string locked = folder_.Write("locked.cat", BreedBytes(5, "OLD", 1));
  const std::string folder = folder_.File("folder.cat");
  fs::create_directory(folder);
  // A read-only donor must still serve, since it is only read.
  fs::permissions(donor, readOnly);
  fs::permissions(locked, readOnly);
  fs::permissions(target, fs::perms::all);

  // The targets are handled in order: target saved, locked refused as unwritable, and the folder
  // reported as a folder.
  const TProcessResult result = RunProcess({converter, donor, target, locked, folder}, true);
  EXPECT_EQ(result.ExitCode, 2);
  // Another account's target is saved in place where a new file could not be the same file.
  const std::string rest = locked + ": not converted: it could not be written and is unchanged\n" +
                           folder + ": not converted: it is a folder\n";
  // Either save line is accepted, since whether a new file replaces the target or it is written in
  // place depends on who owns it.
  EXPECT_TRUE(result.Out == target + ": saved\n" + rest ||
              result.Out == target + ": saved in place\n" + rest)
      << result.Out;
  // The locked file and the folder both give the same access-denied text, one line each and in
  // argument order.
  EXPECT_EQ(result.Err, "quillbrand-convert: " + locked + ": Dateizugriff verweigert.\n" +
                            "quillbrand-convert: " + folder + ": Dateizugriff verweigert.\n");
  EXPECT_EQ(ReadBytes(target), BreedBytes(5, "NEW", 1));
  EXPECT_EQ(ReadBytes(locked), BreedBytes(5, "OLD", 1));
  EXPECT_EQ(ReadBytes(donor), donorBytes);

  // A folder in the donor's place leaves the target with a line that names the donor as the
  // folder.
  const TProcessResult folderDonor = RunProcess({converter, folder, target}, true);
  EXPECT_EQ(folderDonor.ExitCode, 2);
  EXPECT_EQ(folderDonor.Out, target + ": not converted: the donor is a folder\n");
  // Gives the owner back full rights on the two files made read-only, so nothing read-only is left
  // in the folder.
  fs::permissions(donor, fs::perms::owner_all);
  fs::permissions(locked, fs::perms::owner_all);
}

// Everything a folder shows of its files: names, kinds, sizes, times and bytes, the folder's own
// time too, which a file created and removed again would change.
struct TFolderState {
  // Where DryRunKeepsFolderTimes is false, StateOf stores a zero time here and for every
  // subfolder, so folder times do not count in the comparison.
  std::filesystem::file_time_type FolderTime;
  // Keyed by path relative to the folder, so it covers files in subfolders too. Each entry holds
  // its kind, its time and, for regular files, its bytes.
  std::map<std::string,
           std::tuple<std::filesystem::file_type, std::filesystem::file_time_type, TBytes>>
      Entries;
  // Defaulted equality compares the folder time and every entry, so any added, removed, retyped,
  // retimed or rewritten entry makes two states differ.
  bool operator==(const TFolderState&) const = default;
};

// Takes a snapshot of the folder and everything below it, for comparing before and after a run.
TFolderState StateOf(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  // Folders get a zero time unless DryRunKeepsFolderTimes is set; files always keep their last
  // write time.
  const auto timeOf = [](const fs::directory_entry& entry) {
    return entry.is_directory() && !DryRunKeepsFolderTimes ? fs::file_time_type{}
                                                           : entry.last_write_time();
  };
  TFolderState state{timeOf(fs::directory_entry(folder)), {}};
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // u8string yields std::u8string in C++20, so its bytes are copied into a std::string for the
    // map key and for ReadBytes.
    const auto name = entry.path().lexically_relative(folder).u8string();
    const auto utf8 = entry.path().u8string();
    state.Entries[std::string(name.begin(), name.end())] = {
        entry.status().type(), timeOf(entry),
        entry.is_regular_file() ? ReadBytes(std::string(utf8.begin(), utf8.end())) : TBytes{}};
  }
  return state;
}

// Replaces every occurrence, left to right. For example, Replace("@a @b", "@", "/t/") gives "/t/a
// /t/b".
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    // Searching resumes after the inserted text, so a replacement that contains from is not
    // replaced again.
    at += to.size();
  }
  return text;
}

// Runs each case first as a dry run, which must leave the folder unchanged, and then for real. The
// two reports must match except that "would be saved" becomes "saved".
TEST_F(ConvertTest, DryRunTouchesNothingAndReportsWhatARealRunWould) {
  namespace fs = std::filesystem;
  // A subfolder holds one target, so the snapshot must cover nested files and the dry run must not
  // touch them either.
  fs::create_directory(folder_.Path() / "sub");
  const std::string donor = folder_.Write("donor.cat", BreedBytes(1, "NEW!", 1));
  const std::string good = folder_.Write("good.cat", BreedBytes(7, "old!", 3));
  const std::string other = folder_.Write("sub/other.dog", BreedBytes(0, "OLD?", 0));
  const std::string refused = folder_.Write("refused.cat", BreedBytes(7, "longer", 3));
  const std::string noRegion = folder_.Write("no-region.cat", ToBytes("nothing to find"));
  const std::string missing = folder_.File("missing.cat");
  const std::string badPath = folder_.File("no-folder/x.cat");
  // Hours in the past, so that any write at all would show in the times.
  for (const auto& entry : fs::recursive_directory_iterator(folder_.Path())) {
    if (entry.is_regular_file()) {
      fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::hours(50));
    }
  }

  // Cases run in order on the same folder: later cases meet the targets already converted by
  // earlier real runs, and the final checks depend on that order.
  const struct {
    const char* option;
    std::vector<std::string> paths;
    int exitCode;
  } cases[] = {
      {"--dry-run", {donor, good, other}, 0},
      {"-n", {donor, refused, good}, 1},
      {"-n", {donor, noRegion}, 1},
      {"--dry-run", {donor, missing, refused, good}, 2},
      {"-n", {donor, badPath}, 2},
      {"--dry-run", {missing, good}, 2},
      {"-n", {noRegion, good}, 1},
  };
  for (const auto& c : cases) {
    // The trace names the option and the first target, which tells the cases apart.
    SCOPED_TRACE(c.option + (" " + c.paths[1]));
    const TFolderState before = StateOf(folder_.Path());
    std::vector<std::string> dryArguments = c.paths;
    // The option goes after the donor, so the dry run also shows that options are read after the
    // first file name.
    dryArguments.insert(dryArguments.begin() + 1, c.option);
    const TProcessResult dry = Convert(dryArguments);
    EXPECT_EQ(dry.ExitCode, c.exitCode) << dry.Out << dry.Err;
    // Compared with == because the check only needs to know whether the states differ.
    EXPECT_TRUE(StateOf(folder_.Path()) == before) << "the dry run changed the folder";
    // A dry run says "would be saved" and never ": saved".
    EXPECT_EQ(dry.Out.find(": saved"), std::string::npos) << dry.Out;

    // The real run says the same, with each "would be saved" done.
    const TProcessResult real = Convert(c.paths);
    EXPECT_EQ(real.ExitCode, dry.ExitCode);
    // These cases use no backups, so the only change between the two reports is each "would be
    // saved" line becoming "saved".
    EXPECT_EQ(real.Out, Replace(dry.Out, ": would be saved\n", ": saved\n"));
    EXPECT_EQ(real.Err, dry.Err);
    // Only where every target saves must the real run show a change. The good target already holds
    // "NEW!" from the first case, so later saves of it change only its time.
    if (c.exitCode == 0) {
      EXPECT_NE(StateOf(folder_.Path()), before) << "the real run saved nothing";
    }
  }
  // After every case, both targets are converted, while the file whose region is longer is still
  // as written.
  EXPECT_EQ(ReadBytes(good), BreedBytes(7, "NEW!", 3));
  EXPECT_EQ(ReadBytes(other), BreedBytes(0, "NEW!", 0));
  EXPECT_EQ(ReadBytes(refused), BreedBytes(7, "longer", 3));
}

// Each row gives arguments and the expected status: 0 for a help request, which prints usage on
// standard output, and 64 for any misuse, which prints it on standard error. The other channel
// must stay empty.
TEST_F(ConvertTest, Usage) {
  const std::string file = folder_.Write("a.cat", small);
  // A donor without a target, an option with no files, an unknown option and a bad backup control
  // or suffix each give 64. A help option given anywhere gives 0, even after file names or
  // alongside a bad backup control.
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{}, 64},
      {{file}, 64},
      {{"--bogus", file, file}, 64},
      {{"--help"}, 0},
      {{"-h"}, 0},
      {{file, file, "-h"}, 0},
      {{"--dry-run", file}, 64},
      {{"-n"}, 64},
      {{"-H", file, file}, 64},
      // As getopt reads it: -h -e -l -p, of which -h decides.
      {{"-help", file, file}, 0},
      {{"--backup=bogus", file, file}, 64},
      {{"--backup=n", file, file}, 64},
      {{"-bt", file, file}, 64},
      {{"-S", "sub/x", file, file}, 64},
      {{"--suffix=", file, file}, 64},
      {{file, file, "-S"}, 64},
      {{"--backup=bogus", "--help"}, 0},
  };
  // Structured binding takes each row's arguments and expected status together.
  for (const auto& [arguments, code] : cases) {
    // The first argument tells the rows apart, and an empty row is traced as "no arguments".
    SCOPED_TRACE(arguments.empty() ? "no arguments" : arguments.front());
    const TProcessResult result = Convert(arguments);
    EXPECT_EQ(result.ExitCode, code);
    EXPECT_TRUE(
        Contains(code == 0 ? result.Out : result.Err,
                 "usage: quillbrand-convert [-n] [-b] [-S SUFFIX] DONOR TARGET [TARGET ...]"));
    EXPECT_EQ(code == 0 ? result.Err : result.Out, "");
  }
  // No row may touch the file, not even the ones that name it twice as donor and target with a
  // help option.
  EXPECT_EQ(ReadBytes(file), small);
  // The help text must describe every option and both names of each backup control.
  const std::string help = Convert({"--help"}).Out;
  for (const char* option :
       {"-n, --dry-run", "-b, --backup[=CONTROL]", "-S, --suffix=SUFFIX", "-h, --help",
        "-V, --version", "none, off", "numbered, t", "existing, nil", "simple, never"}) {
    EXPECT_TRUE(Contains(help, option)) << option << " is not described";
  }
}

// Options as getopt_long reads them: short ones grouped, -S with its suffix attached or next,
// long ones by any beginning, anywhere before "--".
TEST_F(ConvertTest, OptionsAreReadAsGetoptReadsThem) {
  // Every row below includes a dry-run option, so the target is never written. Only the reported
  // backup name differs from row to row.
  const std::string donor = folder_.Write("donor.cat", BreedBytes(1, "NEW!", 1));
  const std::string target = folder_.Write("target.cat", BreedBytes(4, "OLD!", 3));
  // Each row gives the options and the backup suffix expected after "target.cat", or "" for no
  // backup. A suffix given alone turns backups on.
  const std::pair<std::vector<std::string>, std::string> saved[] = {
      {{"-nb"}, "~"},
      {{"-bn"}, "~"},
      {{"-nbS.x"}, ".x"},
      {{"-nS", ".x"}, ".x"},
      {{"-nbS", "-n"}, "-n"},
      {{"--dry", "--back=numbered"}, ".~1~"},
      {{"--d", "--suf=.y"}, ".y"},
      {{"--suffix", ".z", "-n"}, ".z"},
      {{"-n"}, ""},
  };
  for (const auto& [options, backup] : saved) {
    SCOPED_TRACE(options.front());
    std::vector<std::string> arguments = options;
    // The options come first, then the donor and the target, so the file order is the same in
    // every row.
    arguments.insert(arguments.end(), {donor, target});
    const TProcessResult result = Convert(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out,
              target + ": would be saved" +
                  (backup.empty() ? "" : "; its backup would be at " + target + backup) + "\n");
  }
  // Each bad command must exit 64, with the complaint as the first line of standard error, the
  // usage right after it, and nothing on standard output.
  const std::pair<std::vector<std::string>, std::string> wrong[] = {
      {{"-nq", donor, target}, "unknown option -q"},
      {{"-n-", donor, target}, "unknown option --"},
      {{"--dry-run=yes", donor, target}, "option --dry-run takes no argument"},
      {{"--h=1"}, "option --help takes no argument"},
      {{"--bogus", donor, target}, "unknown option --bogus"},
      {{"--=x", donor, target}, "unknown option --=x"},
      {{"--=", donor, target}, "unknown option --="},
      {{donor, target, "-nS"}, "option -S needs a suffix"},
      {{donor, target, "--s"}, "option --suffix needs a suffix"},
  };
  for (const auto& [arguments, complaint] : wrong) {
    SCOPED_TRACE(arguments.front());
    const TProcessResult result = Convert(arguments);
    EXPECT_EQ(result.ExitCode, 64);
    EXPECT_EQ(result.Err.rfind("quillbrand-convert: " + complaint + "\nusage: ", 0), 0u)
        << result.Err;
    EXPECT_EQ(result.Out, "");
  }
  // Confirms that neither the dry runs nor the refused commands left anything beside the two
  // files.
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "target.cat"}));
}

// Each way of naming a backup, as cp names them: the old content kept complete at its name, and
// in a dry run the name foreseen and nothing made.
TEST_F(ConvertTest, BackupKeepsTheOldContentUnderEachControl) {
  // Each case must leave the target holding these converted bytes, and its backup holding the old
  // ones.
  const TBytes old = BreedBytes(4, "OLD!", 3);
  const TBytes converted = BreedBytes(4, "NEW!", 3);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(1, "NEW!", 1));
  const TBytes older = ToBytes("an older backup");
  struct TCase {
    std::vector<std::string> options;
    std::vector<std::string> environment;  // VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX
    std::vector<std::string> before;       // backups there already, each holding older
    std::string backup;                    // the backup's name after "target.cat"; "": none
  };
  // For example, under numbered control the largest well-formed number among .~9~, .~10~, .~01~,
  // .~1x~ and .~~ is 10, so the backup is .~11~. Twenty nines become 1 followed by twenty zeros, a
  // number beyond a 64-bit integer. "existing" numbers only when a numbered backup is already
  // there, and an option always beats the environment.
  const TCase cases[] = {
      {{"-b"}, {}, {}, "~"},
      {{"--backup"}, {}, {".~2~", "~"}, ".~3~"},
      {{"--backup=numbered"}, {}, {"~"}, ".~1~"},
      {{"--backup=t"}, {}, {".~9~", ".~10~", ".~01~", ".~1x~", ".~~"}, ".~11~"},
      {{"--backup=nu"}, {}, {".~99999999999999999999~"}, ".~100000000000000000000~"},
      {{"--backup=existing"}, {}, {".~x~"}, "~"},
      {{"--backup=nil"}, {}, {".~1~"}, ".~2~"},
      {{"--backup=simple"}, {}, {".~1~", "~"}, "~"},
      {{"--backup=never", "-S", ".bak"}, {}, {}, ".bak"},
      {{"--backup=ne", "--suffix", "-old"}, {}, {}, "-old"},
      {{"--suffix=.orig"}, {}, {}, ".orig"},
      {{"-S.x"}, {}, {".~4~"}, ".~5~"},
      {{"--backup=none", "-S", "x"}, {}, {}, ""},
      {{"--backup=off"}, {"VERSION_CONTROL=numbered"}, {}, ""},
      {{"-b"}, {"VERSION_CONTROL=numbered"}, {}, ".~1~"},
      {{"-b"}, {"VERSION_CONTROL=never", "SIMPLE_BACKUP_SUFFIX=.prev"}, {".~1~"}, ".prev"},
      {{"-b"}, {"VERSION_CONTROL=", "SIMPLE_BACKUP_SUFFIX=sub/x"}, {}, "~"},
      {{"--backup=simple", "-S", "+"}, {"SIMPLE_BACKUP_SUFFIX=.prev"}, {}, "+"},
      {{"--backup=t"}, {"VERSION_CONTROL=none"}, {}, ".~1~"},
  };
  // Each case gets its own folder, so the backups from one case do not decide the name chosen in
  // the next.
  for (const TCase& c : cases) {
    TTempFolder folder;
    SCOPED_TRACE(c.options.front() + (c.environment.empty() ? "" : " " + c.environment.front()));
    const std::string target = folder.Write("target.cat", old);
    for (const std::string& name : c.before) {
      folder.Write("target.cat" + name, older);
    }
    // Every case passes both variable names to RunProcessWith, followed by the case's own
    // NAME=value settings.
    std::vector<std::string> environment{"VERSION_CONTROL", "SIMPLE_BACKUP_SUFFIX"};
    environment.insert(environment.end(), c.environment.begin(), c.environment.end());
    // Taken before both runs: the dry run must leave exactly these names, and the real run adds
    // only the backup.
    std::vector<std::string> names = folder.Names();
    const auto run = [&](bool dryRun) {
      std::vector<std::string> command{converter};
      if (dryRun) {
        command.emplace_back("-n");
      }
      command.insert(command.end(), c.options.begin(), c.options.end());
      command.insert(command.end(), {donor, target});
      return RunProcessWith(command, environment);
    };

    // The dry run reports the backup name it would use but creates nothing and leaves the target's
    // bytes alone.
    const TProcessResult dry = run(true);
    EXPECT_EQ(dry.ExitCode, 0) << dry.Err;
    EXPECT_EQ(dry.Out,
              target + ": would be saved" +
                  (c.backup.empty() ? "" : "; its backup would be at " + target + c.backup) + "\n");
    EXPECT_EQ(folder.Names(), names);
    EXPECT_EQ(ReadBytes(target), old);

    const TProcessResult real = run(false);
    EXPECT_EQ(real.ExitCode, 0) << real.Err;
    EXPECT_EQ(real.Out, target + ": saved" +
                            (c.backup.empty() ? "" : "; its backup is at " + target + c.backup) +
                            "\n");
    EXPECT_EQ(ReadBytes(target), converted);
    // The backup must hold the complete old content. Its name joins the expected list only once,
    // since a simple backup may take over a name that was already there.
    if (!c.backup.empty()) {
      EXPECT_EQ(ReadBytes(target + c.backup), old);
      names.push_back("target.cat" + c.backup);
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
    }
    EXPECT_EQ(folder.Names(), names);
    // Every earlier backup other than the one overwritten keeps its older content.
    for (const std::string& name : c.before) {
      if (name != c.backup) {
        EXPECT_EQ(ReadBytes(target + name), older) << name;
      }
    }
  }
}

// A backup that cannot be made leaves the target as it was, and nothing beside it.
TEST_F(ConvertTest, TargetWhoseBackupCannotBeMadeIsLeftAlone) {
  const TBytes old = BreedBytes(4, "OLD!", 3);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(1, "NEW!", 1));
  const std::string target = folder_.Write("target.cat", old);
  const std::string good = folder_.Write("good.cat", old);
  // A folder at the simple backup's name blocks the backup, so the target must be left alone and
  // reported.
  std::filesystem::create_directory(folder_.File("target.cat~"));
  const std::vector<std::string> names = folder_.Names();

  // The dry run finds it too, and makes nothing either. A simple backup replaces what has its
  // name; an existing one would keep it and be numbered.
  const TProcessResult dry = Convert({"-n", "--backup=simple", donor, target, good});
  EXPECT_EQ(dry.ExitCode, 2);
  EXPECT_EQ(dry.Out, target +
                         ": not converted: its backup could not be made, so it is unchanged\n" +
                         good + ": would be saved; its backup would be at " + good + "~\n");
  // The file error names the backup's path, not the target's.
  EXPECT_EQ(dry.Err, "quillbrand-convert: " + target + "~: Dateizugriff verweigert.\n");
  EXPECT_EQ(folder_.Names(), names);

  // The real run also gives status 2 for the blocked target, yet still saves good and makes good's
  // backup.
  const TProcessResult result = Convert({"--backup=simple", donor, target, good});
  EXPECT_EQ(result.ExitCode, 2);
  EXPECT_EQ(result.Out, target +
                            ": not converted: its backup could not be made, so it is unchanged\n" +
                            good + ": saved; its backup is at " + good + "~\n");
  EXPECT_EQ(result.Err, "quillbrand-convert: " + target + "~: Dateizugriff verweigert.\n");
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(ReadBytes(good + "~"), old);
  std::vector<std::string> after = names;
  after.push_back("good.cat~");
  std::sort(after.begin(), after.end());
  // The only new name is good's backup; the blocked target gained no file beside it.
  EXPECT_EQ(folder_.Names(), after);

  // A backup that would take the donor's place is refused, as cp refuses to destroy its source.
  const std::string twin = folder_.Write("twin.cat", old);
  // The donor sits at the name twin.cat's simple backup would take.
  const std::string twinDonor = folder_.Write("twin.cat~", BreedBytes(1, "NEW!", 1));
  const std::string refusal = twin + ": refused: Its backup " + twinDonor +
                              " would replace the donor, so nothing was converted.\n";
  // A dry run with simple control and a real run with never control both use the "~" suffix, so
  // both must refuse with status 1 and the same line.
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-n", "--backup=simple"},
                                                  std::vector<std::string>{"--backup=never"}}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {twinDonor, twin});
    const TProcessResult replacing = Convert(arguments);
    EXPECT_EQ(replacing.ExitCode, 1);
    EXPECT_EQ(replacing.Out, refusal) << options.front();
  }
  EXPECT_EQ(ReadBytes(twinDonor), BreedBytes(1, "NEW!", 1));
  EXPECT_EQ(ReadBytes(twin), old);

  // So is one that would take the place of another name of the target itself.
  const std::string linked = folder_.Write("linked.cat", old);
  // A second name for the same file, at the place its simple backup would go.
  std::filesystem::create_hard_link(linked, linked + "~");
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-n", "--backup=simple"},
                                                  std::vector<std::string>{"--backup=never"}}) {
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {donor, linked});
    const TProcessResult replacing = Convert(arguments);
    EXPECT_EQ(replacing.ExitCode, 1);
    EXPECT_EQ(replacing.Out, linked + ": refused: Its backup " + linked + "~ would replace " +
                                 linked + " itself, so nothing was converted.\n")
        << options.front();
  }
  // Both names must still be the same file after the refused runs.
  EXPECT_TRUE(std::filesystem::equivalent(linked, linked + "~"));
  EXPECT_EQ(ReadBytes(linked), old);
}

// A run's own files are never its inputs: a target named twice is converted once, a backup of a
// target (there already, or made by the run) is skipped wherever it is named, no backup replaces
// another target or the donor, and with -b an older backup is kept, so that the content before
// the first conversion is never lost. The dry run says the same and touches nothing.
TEST_F(ConvertTest, TheRunsOwnFilesAreNeverItsInputs) {
  // One scenario: the files and links to make, the command line, the expected status, the output
  // lines, and the files expected after the real run.
  struct TCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name and body, beside donor.cat
    std::vector<std::pair<std::string, std::string>> links;  // a hard link and what it names
    std::vector<std::string> arguments;  // options, then names in the folder (the donor's too)
    int exitCode;
    // The same lines are used for the dry run, with "saved" and "its backup is at" rewritten into
    // their "would be" forms.
    std::vector<std::string> lines;  // each target's, "@" standing for the folder
    std::vector<std::pair<std::string, std::string>> after;  // name and body after the real run
    std::vector<std::pair<std::string, std::string>> symlinks = {};  // a link and its text
  };
  // Each case names among its targets a file the run itself owns or makes: a backup of a target,
  // the same target again, or the donor under another name. Such files must be skipped or refused,
  // never converted. Some cases expect "saved in place" because the target has another hard link.
  const TCase cases[] = {
      {"a target and its backup",
       {{"a.cat", "OLD"}, {"a.cat~", "BAK"}},
       {},
       {"-b", "donor.cat", "a.cat", "a.cat~"},
       0,
       {"@a.cat: saved; its backup is at @a.cat.~1~",
        "@a.cat~: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "NEW"}, {"a.cat~", "BAK"}, {"a.cat.~1~", "OLD"}}},
      {"the backup named first",
       {{"a.cat", "OLD"}, {"a.cat~", "BAK"}},
       {},
       {"-b", "donor.cat", "a.cat~", "a.cat"},
       0,
       {"@a.cat~: skipped: it is a backup of @a.cat, a target of this run",
        "@a.cat: saved; its backup is at @a.cat.~1~"},
       {{"a.cat", "NEW"}, {"a.cat~", "BAK"}, {"a.cat.~1~", "OLD"}}},
      {"a backup without -b",
       {{"a.cat", "OLD"}, {"a.cat.~4~", "BAK"}},
       {},
       {"donor.cat", "a.cat.~4~", "a.cat"},
       0,
       {"@a.cat.~4~: skipped: it is a backup of @a.cat, a target of this run", "@a.cat: saved"},
       {{"a.cat", "NEW"}, {"a.cat.~4~", "BAK"}}},
      {"the same target twice",
       {{"a.cat", "OLD"}},
       {},
       {"-b", "donor.cat", "a.cat", "a.cat"},
       0,
       {"@a.cat: saved; its backup is at @a.cat~",
        "@a.cat: skipped: it is the same file as @a.cat, named before"},
       {{"a.cat", "NEW"}, {"a.cat~", "OLD"}}},
      // Saved by a new file in its place, it is that file by its other spelling too.
      {"the same target by another spelling",
       {{"a.cat", "OLD"}},
       {},
       {"-b", "donor.cat", "a.cat", "./a.cat"},
       0,
       {"@a.cat: saved; its backup is at @a.cat~",
        "@./a.cat: skipped: it is the same file as @a.cat, named before"},
       {{"a.cat", "NEW"}, {"a.cat~", "OLD"}}},
      {"the same target by another link",
       {{"a.cat", "OLD"}},
       {{"b.cat", "a.cat"}},
       {"-b", "donor.cat", "a.cat", "b.cat"},
       0,
       {"@a.cat: saved in place; its backup is at @a.cat~",
        "@b.cat: skipped: it is the same file as @a.cat, named before"},
       {{"a.cat", "NEW"}, {"b.cat", "NEW"}, {"a.cat~", "OLD"}}},
      {"a numbered backup that the run makes",
       {{"a.cat", "OLD"}},
       {},
       {"--backup=numbered", "donor.cat", "a.cat", "a.cat.~1~"},
       0,
       {"@a.cat: saved; its backup is at @a.cat.~1~",
        "@a.cat.~1~: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "NEW"}, {"a.cat.~1~", "OLD"}}},
      {"a simple backup that would replace another target",
       {{"a.cat", "OLD"}, {"a.cat~", "BAK"}},
       {},
       {"--backup=simple", "donor.cat", "a.cat", "a.cat~"},
       1,
       {"@a.cat: refused: Its backup @a.cat~ would replace @a.cat~, another target of this run, so "
        "nothing was converted.",
        "@a.cat~: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "OLD"}, {"a.cat~", "BAK"}}},
      // The file at a.cat~ is a.cat's older backup by any of its names.
      {"a simple backup that would replace a target named as another",
       {{"a.cat", "OLD"}, {"b.cat", "BBB"}},
       {{"a.cat~", "b.cat"}},
       {"--backup=simple", "donor.cat", "a.cat", "b.cat"},
       1,
       {"@a.cat: refused: Its backup @a.cat~ would replace @b.cat, another target of this run, so "
        "nothing was converted.",
        "@b.cat: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "OLD"}, {"b.cat", "BBB"}}},
      {"a symbolic link to an older backup",
       {{"a.cat", "OLD"}, {"a.cat~", "BAK"}},
       {},
       {"-b", "donor.cat", "a.cat", "l.cat"},
       0,
       {"@a.cat: saved; its backup is at @a.cat.~1~",
        "@l.cat: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "NEW"}, {"a.cat~", "BAK"}, {"a.cat.~1~", "OLD"}},
       {{"l.cat", "a.cat~"}}},
      {"a hard link to an older numbered backup, named first",
       {{"a.cat", "OLD"}, {"a.cat.~3~", "BAK"}},
       {{"h.cat", "a.cat.~3~"}},
       {"-b", "donor.cat", "h.cat", "a.cat"},
       0,
       {"@h.cat: skipped: it is a backup of @a.cat, a target of this run",
        "@a.cat: saved; its backup is at @a.cat.~4~"},
       {{"a.cat", "NEW"}, {"a.cat.~3~", "BAK"}, {"h.cat", "BAK"}, {"a.cat.~4~", "OLD"}}},
      // In a dry run the link leads nowhere yet, for the backup is not made.
      {"a symbolic link to where the run's backup goes",
       {{"a.cat", "OLD"}},
       {},
       {"-b", "donor.cat", "a.cat", "l.cat"},
       0,
       {"@a.cat: saved; its backup is at @a.cat~",
        "@l.cat: skipped: it is a backup of @a.cat, a target of this run"},
       {{"a.cat", "NEW"}, {"a.cat~", "OLD"}},
       {{"l.cat", "a.cat~"}}},
      // The donor's change time moves as its other name is converted in place; it is the donor
      // all the same.
      {"the donor whose other name is converted first",
       {{"a.cat", "OLD"}},
       {{"x.cat", "donor.cat"}, {"a.cat~", "donor.cat"}},
       {"--backup=simple", "a.cat~", "x.cat", "a.cat"},
       1,
       {"@x.cat: saved in place; its backup is at @x.cat~",
        "@a.cat: refused: Its backup @a.cat~ would replace the donor, so nothing was converted."},
       {{"a.cat", "OLD"}, {"a.cat~", "NEW"}, {"x.cat~", "NEW"}}},
      {"a second conversion",
       {{"a.cat", "MID"}, {"a.cat~", "OLD"}},
       {},
       {"-b", "donor.cat", "a.cat"},
       0,
       {"@a.cat: saved; its backup is at @a.cat.~1~"},
       {{"a.cat", "NEW"}, {"a.cat~", "OLD"}, {"a.cat.~1~", "MID"}}},
  };
  // Wraps each short body in a bred file, so every donor, target and backup has a region the
  // converter can find.
  const auto breed = [](const std::string& body) { return BreedBytes(2, body, 3); };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that need symbolic links are left out where TableHasSymbolicLinks is false.
    if (!c.symlinks.empty() && !TableHasSymbolicLinks) {
      continue;
    }
    const TTempFolder folder;
    folder.Write("donor.cat", breed("NEW"));
    for (const auto& [name, body] : c.files) {
      folder.Write(name, breed(body));
    }
    for (const auto& [link, name] : c.links) {
      // Each link gets a new name in the folder that refers to the same file as an existing name.
      std::filesystem::create_hard_link(folder.Path() / name, folder.Path() / link);
    }
    for (const auto& [link, text] : c.symlinks) {
      std::filesystem::create_symlink(text, folder.Path() / link);
    }
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
      // Arguments that start with '-' are options and pass as they are; everything else becomes a
      // path inside this case's folder.
      arguments.push_back(argument.front() == '-' ? argument : folder.File(argument));
    }
    // "@" stands for the folder's path, with its separator.
    const std::string prefix = folder.File("x").substr(0, folder.File("x").size() - 1);
    std::string real;
    for (const std::string& line : c.lines) {
      real += Replace(line, "@", prefix) + "\n";
    }
    // ": saved" also turns ": saved in place" into ": would be saved in place", so one rewrite
    // covers both save lines.
    const std::string dry = Replace(Replace(real, ": saved", ": would be saved"),
                                    "; its backup is at ", "; its backup would be at ");
    std::vector<std::string> dryArguments = arguments;
    // The dry-run option goes before everything else; the rest of the command line is the same as
    // the real run's.
    dryArguments.insert(dryArguments.begin(), "-n");
    const std::vector<std::string> names = folder.Names();
    const TProcessResult dryRun = Convert(dryArguments);
    EXPECT_EQ(dryRun.ExitCode, c.exitCode) << dryRun.Err;
    // The dry run must report the same outcome for every argument as the real run, and make no new
    // name in the folder.
    EXPECT_EQ(dryRun.Out, dry);
    EXPECT_EQ(folder.Names(), names);

    const TProcessResult result = Convert(arguments);
    EXPECT_EQ(result.ExitCode, c.exitCode) << result.Err;
    EXPECT_EQ(result.Out, real);
    // None of these cases is a file error, so standard error stays empty even when the status is
    // 1.
    EXPECT_EQ(result.Err, "");
    // The donor, every file expected after the run, and each hard and symbolic link make up the
    // folder. Duplicates are removed, since a link may also be listed among the files.
    std::vector<std::string> expected{"donor.cat"};
    for (const auto& [name, body] : c.after) {
      // Each expected file is checked for content as well, so a backup that was overwritten or a
      // target that was converted wrongly is caught.
      EXPECT_EQ(ReadBytes(folder.File(name)), breed(body)) << name;
      expected.push_back(name);
    }
    for (const auto& [link, name] : c.links) {
      expected.push_back(link);
    }
    for (const auto& [link, text] : c.symlinks) {
      expected.push_back(link);
    }
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(folder.Names(), expected);
  }
}

// A version request prints only the version line with status 0 wherever it stands: after -n, after
// two file names, or before an unknown option. The file named twice is left unchanged.
TEST_F(ConvertTest, VersionIsTheProjectsOwn) {
  const std::string file = folder_.Write("a.cat", small);
  // Wherever it stands among the options, the version is all that the converter does.
  const std::vector<std::string> cases[] = {
      {"--version"}, {"-V"}, {"-n", "-V"}, {file, file, "-V"}, {"--version", "--bogus"}};
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.back());
    const TProcessResult result = Convert(arguments);
    EXPECT_EQ(result.ExitCode, 0);
    // QUILLBRAND_VERSION is a string literal joined at compile time with the text around it.
    EXPECT_EQ(result.Out, "quillbrand-convert " QUILLBRAND_VERSION "\n");
    EXPECT_EQ(result.Err, "");
  }
  EXPECT_EQ(ReadBytes(file), small);
  // After "--" it names a file like any other argument.
  const TProcessResult named = Convert({"--", file, "-V"});
  EXPECT_EQ(named.ExitCode, 2);
  EXPECT_TRUE(Contains(named.Out, "-V: not converted: it could not be read")) << named.Out;
}

}  // namespace
