#pragma once

#include <string>

// An exception's message as the application's error box shows it: with a full stop added when
// its last byte sorts after "." (so "!" and "." stay as they are).
std::string ExceptionBoxText(const std::string& message);
