#pragma once

#include <optional>

// Answers --help and --version, where the platform's window program takes them, before any
// display is opened; gives the exit status, or none when the window is to open.
std::optional<int> AnswerStandardOptions(int argc, char** argv);
