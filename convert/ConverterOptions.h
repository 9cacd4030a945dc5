#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "BackupCopy.h"

// What a system's command lines hold that another's do not.
struct TCommandLineConventions {
  bool SlashQuestionAsksForHelp;  // "/?" among the options asks for the help (Windows)
  std::string_view NotInNames;    // what a file's name cannot hold, so a backup suffix neither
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
  std::vector<std::string> Paths;
};

// Reads the arguments, and where they ask for backups without saying how, VERSION_CONTROL and
// SIMPLE_BACKUP_SUFFIX, as cp reads them. The first of help, version or a wrong option decides.
TConverterOptions ReadOptions(const std::vector<std::string>& arguments,
                              const TCommandLineConventions& conventions);

// The help that --help prints, and wrong usage after its complaint.
std::string HelpText(const TCommandLineConventions& conventions);
