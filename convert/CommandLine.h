#pragma once

#include <string>
#include <vector>

// The converter's run, given its arguments as UTF-8 text without the program's own name; gives
// the exit status. The system's entry point (CommandLine_*.cpp) hands the arguments over; where
// slashQuestionAsksForHelp (Windows), "/?" among the options asks for the help as -h does.
int RunConverter(const std::vector<std::string>& arguments, bool slashQuestionAsksForHelp);
