/*
 * Turns the command line into TConverterOptions and writes the help text. ReadOptions walks the
 * arguments once and hands each option to ReadLong or ReadShort. These record the option in a
 * shared TReading through Apply, or stop the walk through Refuse. After the walk, ReadOptions
 * checks the suffix, picks the backup control from the argument or from VERSION_CONTROL through
 * ControlOf, falls back to SIMPLE_BACKUP_SUFFIX, and demands at least two paths. Help, version or
 * a refusal met during the walk ends it at once and discards everything else read.
 */
#include "ConverterOptions.h"

#include <optional>
#include <utility>

#include "Environment.h"
#include "ShownName.h"

namespace {

// The help, with the words that differ between the systems in their places: %1 what a backup
// keeps beside the content, %2 and %3 the environment variables as the system's shell writes
// them, %4 the tools whose controls these are, %5 how they treat an existing simple backup.
constexpr const char* help =
    "usage: quillbrand-convert [-n] [-b] [-S SUFFIX] DONOR TARGET [TARGET ...]\n"
    "Copies the region from \"; \" to \"talk about me\" of the breed file DONOR over the region\n"
    "of each TARGET and saves each TARGET in place. Both regions must have the same length.\n"
    "A TARGET named twice is converted once, and one that is a backup of another TARGET is\n"
    "skipped; neither changes the exit status: 0 all saved, 1 a conversion was refused, 2 a file\n"
    "(or the output) could not be read or written, 64 wrong usage.\n"
    "\n"
    "  -n, --dry-run           load and check every file as a real run does and report each\n"
    "                          TARGET that would be saved, but change no file and make no\n"
    "                          backup (trial files made beside a TARGET, as the save would, are\n"
    "                          deleted at once); the exit status is the one a real run would\n"
    "                          give\n"
    "  -b, --backup[=CONTROL]  before a TARGET is changed, keep its old content as a backup\n"
    "                          beside it, flushed to the disk: a complete copy with %1;\n"
    "                          where it cannot be made, the TARGET is not changed\n"
    "  -S, --suffix=SUFFIX     end the name of a simple backup with SUFFIX, not with\n"
    "                          %3 or ~; implies --backup\n"
    "  -h, --help              print this help and exit\n"
    "  -V, --version           print the version and exit\n"
    "\n"
    "CONTROL%4 (without it, %2 or else existing):\n"
    "  none, off               make no backup\n"
    "  numbered, t             TARGET.~N~, N one above the highest such backup there\n"
    "  existing, nil           simple, but numbered where TARGET has numbered backups or its\n"
    "                          simple backup exists, which is kept%5\n"
    "  simple, never           TARGET followed by the suffix, replacing an older backup\n"
    "So the first backup of a TARGET keeps what it held before any conversion, unless CONTROL\n"
    "is simple; no backup ever replaces the DONOR or a TARGET.\n";

// The words that replace %1 to %5 in the help, in that order. On Windows, Kept carries a line
// break and the indentation that lines the rest of it up with the column of the option
// descriptions.
struct TSystemWords {
  const char* Kept;
  const char* VersionControl;
  const char* SimpleSuffix;
  const char* Kin;
  const char* KinDiffers;
};

constexpr TSystemWords posixWords{"its mode", "$VERSION_CONTROL", "$SIMPLE_BACKUP_SUFFIX",
                                  ", as for cp, mv and install", " (cp replaces it)"};
// Kin and KinDiffers are empty here, so the line reads "CONTROL (without it, ..." with nothing
// after the word.
constexpr TSystemWords windowsWords{"its\n                          attributes but read-only",
                                    "%VERSION_CONTROL%", "%SIMPLE_BACKUP_SUFFIX%", "", ""};

constexpr const char* helpWithSlash = "\n/? asks for this help too.\n";

struct TControlWord {
  const char* Word;
  TBackupControl Control;
};

// Two words per control. ControlOf judges ambiguity against this table, so a word added here can
// make an abbreviation that was accepted ambiguous.
constexpr TControlWord controlWords[] = {
    {"none", bcNone},         {"off", bcNone},     {"numbered", bcNumbered}, {"t", bcNumbered},
    {"existing", bcExisting}, {"nil", bcExisting}, {"simple", bcSimple},     {"never", bcSimple},
};

// The control that word names, whole or by a beginning that names only one control, as cp takes
// it; an empty word is existing. Otherwise a complaint, naming where the word came from.
std::pair<std::optional<TBackupControl>, std::string> ControlOf(const std::string& word,
                                                                const std::string& from) {
  // Reached also by "--backup=" with nothing after the sign, and by an unset or empty
  // VERSION_CONTROL.
  if (word.empty()) {
    return {bcExisting, ""};
  }
  std::optional<TBackupControl> found;
  bool ambiguous = false;
  for (const TControlWord& each : controlWords) {
    const std::string_view candidate = each.Word;
    // An exact word wins at once, before any prefix is weighed.
    if (candidate == word) {
      return {each.Control, ""};
    }
    // A beginning shared only by words of one control would still count as one. For example, "n"
    // begins none, numbered, nil and never, so numbered already differs from bcNone and the word
    // is ambiguous. "nu" begins numbered alone and gives bcNumbered; "ne" gives bcSimple through
    // never.
    if (candidate.starts_with(word)) {
      ambiguous = ambiguous || (found && *found != each.Control);
      found = each.Control;
    }
  }
  if (found && !ambiguous) {
    return {found, ""};
  }
  // A word that begins no entry is invalid; one that begins entries of two controls is ambiguous.
  return {std::nullopt, std::string(ambiguous ? "ambiguous" : "invalid") + " backup control \"" +
                            ShownName(word) + "\" " + from +
                            "; it is one of none, off, numbered, t, existing, nil, simple, never"};
}

// A suffix passes only if it is non-empty and holds neither a byte of notInNames nor a NUL,
// because it is appended to a target's name as it stands.
bool FitsInAName(const std::string& suffix, std::string_view notInNames) {
  return !suffix.empty() && suffix.find_first_of(notInNames) == std::string::npos &&
         suffix.find('\0') == std::string::npos;
}

// Every other field keeps its default, so a wrong usage carries no paths and no flags.
TConverterOptions WrongUsage(std::string complaint) {
  TConverterOptions wrong;
  wrong.Action = TConverterOptions::caWrongUsage;
  wrong.Complaint = std::move(complaint);
  return wrong;
}

// The options, each with its short letter; an argument is the backup's control (optional, after
// "=" alone) or the suffix (required).
enum TOption { opDryRun, opBackup, opSuffix, opHelp, opVersion };

struct TOptionName {
  const char* Long;
  char Short;
  TOption Option;
};

// The long names begin with distinct letters, so LongOption's first match by beginning is the only
// one: "--ver" and "--v" both name version.
constexpr TOptionName optionNames[] = {
    {"dry-run", 'n', opDryRun}, {"backup", 'b', opBackup},   {"suffix", 'S', opSuffix},
    {"help", 'h', opHelp},      {"version", 'V', opVersion},
};

// The option whose long name is word or begins with it (each begins with a letter of its own);
// a complaint otherwise.
std::pair<const TOptionName*, std::string> LongOption(const std::string& word) {
  // An empty word would match the first entry; ReadLong keeps an empty word from reaching this.
  for (const TOptionName& each : optionNames) {
    if (std::string_view(each.Long).starts_with(word)) {
      return {&each, ""};
    }
  }
  return {nullptr, "unknown option --" + ShownName(word)};
}

// What the options read so far ask for.
struct TReading {
  TConverterOptions Options;
  // Set by -b and -S alike. Only when it is set is a backup control chosen; otherwise
  // Options.Backup stays bcNone.
  bool Backups = false;
  // The text after "--backup=", possibly empty. It stays absent for a bare --backup or -b, so that
  // the environment decides.
  std::optional<std::string> ControlWord;
  std::optional<std::string> Suffix;
  std::optional<TConverterOptions::TAction> Decided;  // help, version or wrong usage
  std::string Complaint;
};

// Only records the option; any argument it takes has already been stored by the caller.
void Apply(TReading& reading, TOption option) {
  switch (option) {
    case opDryRun:
      reading.Options.DryRun = true;
      break;
    case opBackup:
      reading.Backups = true;
      break;
    case opSuffix:
      reading.Backups = true;
      break;
    case opHelp:
      reading.Decided = TConverterOptions::caHelp;
      break;
    case opVersion:
      reading.Decided = TConverterOptions::caVersion;
      break;
  }
}

// Setting Decided stops both ReadShort's letter loop and ReadOptions' argument loop, so nothing
// after the refused option is read.
void Refuse(TReading& reading, std::string complaint) {
  reading.Decided = TConverterOptions::caWrongUsage;
  reading.Complaint = std::move(complaint);
}

// Reads the long option of argument (after "--"); i is moved past an argument it takes.
void ReadLong(TReading& reading, const std::vector<TArgument>& arguments, std::size_t& i) {
  const std::string& argument = arguments[i].Text;
  const std::size_t equals = argument.find('=');
  // The word between "--" and the first "=". For "--backup=t", equals is 8 and substr(2, 6) gives
  // "backup"; without "=", npos takes the rest.
  const std::string word = argument.substr(2, equals == std::string::npos ? equals : equals - 2);
  // "--=x" names no option at all, as getopt_long finds too.
  const auto [name, complaint] =
      word.empty() ? std::pair<const TOptionName*, std::string>{nullptr, "unknown option " +
                                                                             ShownName(argument)}
                   : LongOption(word);
  if (name == nullptr) {
    Refuse(reading, complaint);
    return;
  }
  const std::string shown = std::string("--") + name->Long;
  if (name->Option == opSuffix) {
    // "--suffix=" gives an empty suffix, which FitsInAName refuses later. Without "=", the next
    // argument is taken whatever it is, even one beginning with "-".
    if (equals != std::string::npos) {
      reading.Suffix = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      reading.Suffix = arguments[++i].Text;
    } else {
      Refuse(reading, "option " + shown + " needs a suffix");
      return;
    }
  } else if (name->Option == opBackup) {
    // Only the "=" form carries a control, so in "--backup t" the t stays a path.
    if (equals != std::string::npos) {
      reading.ControlWord = argument.substr(equals + 1);
    }
  } else if (equals != std::string::npos) {
    Refuse(reading, "option " + shown + " takes no argument");
    return;
  }
  Apply(reading, name->Option);
}

// Reads the short options grouped in argument (after "-"); i is moved past a suffix it takes.
void ReadShort(TReading& reading, const std::vector<TArgument>& arguments, std::size_t& i) {
  const std::string& argument = arguments[i].Text;
  // Each byte after "-" is a letter of its own, so "-nb" asks for a dry run and for backups. The
  // loop stops as soon as help, version or a refusal decides.
  for (std::size_t at = 1; at < argument.size() && !reading.Decided; ++at) {
    const TOptionName* name = nullptr;
    for (const TOptionName& each : optionNames) {
      if (each.Short == argument[at]) {
        name = &each;
      }
    }
    if (name == nullptr) {
      // The letter whole, which a byte of a character beyond ASCII is not.
      std::size_t length = 1;
      // Continuation bytes (10xxxxxx) are taken along with the letter, so "-é", bytes C3 A9, is
      // reported whole.
      while (at + length < argument.size() && (argument[at + length] & 0xC0) == 0x80) {
        ++length;
      }
      Refuse(reading, "unknown option -" + ShownName(argument.substr(at, length)));
      return;
    }
    // -S ends the group: the rest of the same argument is the suffix, so "-nSbak" gives a dry run
    // and the suffix "bak". A bare -S takes the next argument.
    if (name->Option == opSuffix) {
      if (at + 1 < argument.size()) {
        reading.Suffix = argument.substr(at + 1);
      } else if (i + 1 < arguments.size()) {
        reading.Suffix = arguments[++i].Text;
      } else {
        Refuse(reading, "option -S needs a suffix");
        return;
      }
      Apply(reading, opSuffix);
      return;
    }
    Apply(reading, name->Option);
  }
}

}  // namespace

TConverterOptions ReadOptions(const std::vector<TArgument>& arguments,
                              const TCommandLineConventions& conventions) {
  TReading reading;
  TConverterOptions& options = reading.Options;
  bool optionsEnd = false;
  // The loop stops once Decided is set. ReadLong and ReadShort may move i forward past an argument
  // they took.
  for (std::size_t i = 0; i < arguments.size() && !reading.Decided; ++i) {
    const TArgument& argument = arguments[i];
    const std::string& text = argument.Text;
    // An argument is a path if it comes after "--", was produced by a wildcard, is shorter than
    // two bytes (so a lone "-" or an empty one) or does not begin with "-". Options and paths may
    // therefore mix, as in "DONOR -n TARGET".
    if (optionsEnd || argument.FromWildcard || text.size() < 2 || text.front() != '-') {
      if (!optionsEnd && !argument.FromWildcard && conventions.Windows && text == "/?") {
        reading.Decided = TConverterOptions::caHelp;
        break;
      }
      options.Paths.push_back(argument);
    } else if (text == "--") {
      optionsEnd = true;
    } else if (text.starts_with("--")) {
      ReadLong(reading, arguments, i);
    } else {
      ReadShort(reading, arguments, i);
    }
  }
  // Help and version return fresh options, so paths and flags read before them are dropped. A
  // wrong usage keeps only its complaint.
  if (reading.Decided) {
    if (*reading.Decided == TConverterOptions::caWrongUsage) {
      return WrongUsage(reading.Complaint);
    }
    TConverterOptions decided;
    decided.Action = *reading.Decided;
    return decided;
  }
  // The suffix is checked before the control, so a bad suffix is the one reported even when
  // VERSION_CONTROL is also bad.
  if (reading.Suffix && !FitsInAName(*reading.Suffix, conventions.NotInNames)) {
    return WrongUsage("the backup suffix \"" + ShownName(*reading.Suffix) +
                      "\" cannot end a file's name");
  }
  if (reading.Backups) {
    // A control word on the command line wins over the environment. An unset variable counts as
    // the empty word and so as existing.
    const std::optional<std::string> fromEnvironment = EnvironmentVariable("VERSION_CONTROL");
    const auto [control, complaint] =
        reading.ControlWord ? ControlOf(*reading.ControlWord, "for --backup")
                            : ControlOf(fromEnvironment.value_or(""), "in VERSION_CONTROL");
    // Reached only when backups were asked for, so a bad VERSION_CONTROL never stops a run without
    // -b or -S.
    if (!control) {
      return WrongUsage(complaint);
    }
    options.Backup = *control;
  }
  // A suffix from -S or --suffix has already passed FitsInAName; only the environment's suffix is
  // checked here.
  if (reading.Suffix) {
    options.Suffix = *reading.Suffix;
  } else if (const std::optional<std::string> simple = EnvironmentVariable("SIMPLE_BACKUP_SUFFIX");
             simple && FitsInAName(*simple, conventions.NotInNames)) {
    // As cp does, a suffix from the environment that no name could end with is passed over.
    options.Suffix = *simple;
  }
  // At least the donor and one target are needed. The empty complaint means the usage line itself
  // says what is wrong.
  if (options.Paths.size() < 2) {
    return WrongUsage("");
  }
  return options;
}

std::string HelpText(const TCommandLineConventions& conventions) {
  const TSystemWords& words = conventions.Windows ? windowsWords : posixWords;
  std::string text = help;
  for (const auto& [mark, word] :
       {std::pair{"%1", words.Kept}, std::pair{"%2", words.VersionControl},
        std::pair{"%3", words.SimpleSuffix}, std::pair{"%4", words.Kin},
        std::pair{"%5", words.KinDiffers}}) {
    // Each mark appears once in the help and is replaced where it first stands. None of the
    // inserted words contains a later mark, so the order of replacement does not matter.
    text.replace(text.find(mark), 2, word);
  }
  // The "/?" line is appended only on Windows, after all marks are filled.
  return text + (conventions.Windows ? helpWithSlash : "");
}
