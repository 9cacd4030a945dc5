#pragma once

#include <optional>
#include <string>

// The value of the environment variable name as UTF-8 text (on Linux its bytes); nothing where it
// is not set.
std::optional<std::string> EnvironmentVariable(const char* name);
