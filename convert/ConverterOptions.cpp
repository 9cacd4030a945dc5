#include "ConverterOptions.h"

#include <optional>
#include <utility>

#include "Environment.h"

namespace {

constexpr const char* help =
    "usage: quillbrand-convert [-n] [-b] [-S SUFFIX] DONOR TARGET [TARGET ...]\n"
    "Copies the region from \"; \" to \"talk about me\" of the breed file DONOR over the region\n"
    "of each TARGET and saves each TARGET in place. Both regions must have the same length.\n"
    "Exit status: 0 all saved, 1 a conversion was refused, 2 a file (or the output) could not\n"
    "be read or written, 64 wrong usage.\n"
    "\n"
    "  -n, --dry-run           load and check every file as a real run does and report each\n"
    "                          TARGET that would be saved, but write, rename or create nothing\n"
    "                          (no backup either); the exit status is the one a real run would\n"
    "                          give\n"
    "  -b, --backup[=CONTROL]  before a TARGET is changed, keep its old content as a backup\n"
    "                          beside it: a complete copy with its mode, flushed to the disk;\n"
    "                          where it cannot be made, the TARGET is not changed\n"
    "  -S, --suffix=SUFFIX     end the name of a simple backup with SUFFIX, not with\n"
    "                          $SIMPLE_BACKUP_SUFFIX or ~; implies --backup\n"
    "  -h, --help              print this help and exit\n"
    "  -V, --version           print the version and exit\n"
    "\n"
    "CONTROL, as for cp, mv and install (without it, $VERSION_CONTROL or else existing):\n"
    "  none, off               make no backup\n"
    "  numbered, t             TARGET.~N~, N one above the highest such backup there\n"
    "  existing, nil           numbered where TARGET has numbered backups, simple otherwise\n"
    "  simple, never           TARGET followed by the suffix, replacing an older backup\n";

constexpr const char* helpWithSlash = "\n/? asks for this help too.\n";

struct TControlWord {
  const char* Word;
  TBackupControl Control;
};

constexpr TControlWord controlWords[] = {
    {"none", bcNone},         {"off", bcNone},     {"numbered", bcNumbered}, {"t", bcNumbered},
    {"existing", bcExisting}, {"nil", bcExisting}, {"simple", bcSimple},     {"never", bcSimple},
};

// The control that word names, whole or by a beginning that names only one control, as cp takes
// it; an empty word is existing. Otherwise a complaint, naming where the word came from.
std::pair<std::optional<TBackupControl>, std::string> ControlOf(const std::string& word,
                                                                const std::string& from) {
  if (word.empty()) {
    return {bcExisting, ""};
  }
  std::optional<TBackupControl> found;
  bool ambiguous = false;
  for (const TControlWord& each : controlWords) {
    const std::string_view candidate = each.Word;
    if (candidate == word) {
      return {each.Control, ""};
    }
    if (candidate.starts_with(word)) {
      ambiguous = ambiguous || (found && *found != each.Control);
      found = each.Control;
    }
  }
  if (found && !ambiguous) {
    return {found, ""};
  }
  return {std::nullopt, std::string(ambiguous ? "ambiguous" : "invalid") + " backup control \"" +
                            word + "\" " + from +
                            "; it is one of none, off, numbered, t, existing, nil, simple, never"};
}

bool FitsInAName(const std::string& suffix, std::string_view notInNames) {
  return !suffix.empty() && suffix.find_first_of(notInNames) == std::string::npos &&
         suffix.find('\0') == std::string::npos;
}

TConverterOptions WrongUsage(std::string complaint) {
  TConverterOptions wrong;
  wrong.Action = TConverterOptions::caWrongUsage;
  wrong.Complaint = std::move(complaint);
  return wrong;
}

}  // namespace

TConverterOptions ReadOptions(const std::vector<std::string>& arguments,
                              const TCommandLineConventions& conventions) {
  TConverterOptions options;
  bool backups = false;
  std::optional<std::string> controlWord;
  std::optional<std::string> suffix;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnd || argument.size() < 2 || argument.front() != '-') {
      if (!optionsEnd && conventions.SlashQuestionAsksForHelp && argument == "/?") {
        options.Action = TConverterOptions::caHelp;
        return options;
      }
      options.Paths.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      options.Action = TConverterOptions::caHelp;
      return options;
    } else if (argument == "--version" || argument == "-V") {
      options.Action = TConverterOptions::caVersion;
      return options;
    } else if (argument == "--dry-run" || argument == "-n") {
      options.DryRun = true;
    } else if (argument == "--backup" || argument == "-b") {
      backups = true;
    } else if (argument.starts_with("--backup=")) {
      backups = true;
      controlWord = argument.substr(9);
    } else if (argument == "-S" || argument == "--suffix") {
      if (i + 1 == arguments.size()) {
        return WrongUsage("option " + argument + " needs a suffix");
      }
      backups = true;
      suffix = arguments[++i];
    } else if (argument.starts_with("--suffix=") || argument.starts_with("-S")) {
      backups = true;
      suffix = argument.substr(argument[1] == 'S' ? 2 : 9);
    } else if (argument == "--") {
      optionsEnd = true;
    } else {
      return WrongUsage("unknown option " + argument);
    }
  }
  if (suffix && !FitsInAName(*suffix, conventions.NotInNames)) {
    return WrongUsage("the backup suffix \"" + *suffix + "\" cannot end a file's name");
  }
  if (backups) {
    const std::optional<std::string> fromEnvironment = EnvironmentVariable("VERSION_CONTROL");
    const auto [control, complaint] =
        controlWord ? ControlOf(*controlWord, "for --backup")
                    : ControlOf(fromEnvironment.value_or(""), "in VERSION_CONTROL");
    if (!control) {
      return WrongUsage(complaint);
    }
    options.Backup = *control;
  }
  if (suffix) {
    options.Suffix = *suffix;
  } else if (const std::optional<std::string> simple = EnvironmentVariable("SIMPLE_BACKUP_SUFFIX");
             simple && FitsInAName(*simple, conventions.NotInNames)) {
    // As cp does, a suffix from the environment that no name could end with is passed over.
    options.Suffix = *simple;
  }
  if (options.Paths.size() < 2) {
    return WrongUsage("");
  }
  return options;
}

std::string HelpText(const TCommandLineConventions& conventions) {
  return std::string(help) + (conventions.SlashQuestionAsksForHelp ? helpWithSlash : "");
}
