#pragma once

#include <exception>
#include <string>

// The text of the application's error box for error: what its OnExceptionText gives, else the
// exception's message.
std::string ExceptionText(const std::exception& error);
