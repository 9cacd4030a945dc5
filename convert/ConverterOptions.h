#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "BackupCopy.h"

// What a system's command lines hold that another's do not.
struct TCommandLineConventions {
  bool Windows;                 // "/?" among the options asks for the help, which speaks Windows
  std::string_view NotInNames;  // what a file's name cannot hold, so a backup suffix neither
  std::string_view Separators;  // what ends the folder part of a path
};

// One argument as the system's entry point hands it over.
struct TArgument {
  std::string Text;
  bool FromWildcard = false;  // a name that the converter's own wildcard gave: never an option
  std::int32_t NoMatch = 0;   // a wildcard that matched nothing: the error that names it
};

// What the command line asks the converter to do.
struct TConverterOptions {
  enum TAction {
    caConvert,
    caHelp,
    caVersion,
    caWrongUsage,
  };
  TAction Action = caConvert;
  std::string Complaint;  // caWrongUsage: what is wrong, one line; empty where the usage says it
  bool DryRun = false;
  TBackupControl Backup = bcNone;
  std::string Suffix = "~";
  std::vector<TArgument> Paths;
};

// Reads the arguments as getopt_long does (short options grouped, "-S" with its suffix in the same
// argument or the next, long options by any unambiguous beginning, options anywhere before "--"),
// and where they ask for backups without saying how, VERSION_CONTROL and SIMPLE_BACKUP_SUFFIX, as
// cp reads them. The first of help, version or a wrong option decides.
TConverterOptions ReadOptions(const std::vector<TArgument>& arguments,
                              const TCommandLineConventions& conventions);

// The help that --help prints, and wrong usage after its complaint; its first line is the usage.
std::string HelpText(const TCommandLineConventions& conventions);
