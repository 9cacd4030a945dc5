#pragma once

#include <vector>

#include "ConverterOptions.h"

// The converter's run, given its arguments as UTF-8 text without the program's own name; gives
// the exit status. The system's entry point (CommandLine_*.cpp) hands the arguments over, with
// the conventions of its command lines.
int RunConverter(const std::vector<TArgument>& arguments,
                 const TCommandLineConventions& conventions);
