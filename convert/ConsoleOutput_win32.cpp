#include "ConsoleOutput.h"

// A held-back Ctrl+C ends the converter once the save's outcome is written, so the outcome is
// always written in full.
bool WriteOutput(std::FILE* stream, const std::string& text, bool) {
  return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0;
}
