#include "StandardOptions.h"

// A program of the Windows subsystem has no console to answer on; it opens its window whatever
// its arguments.
std::optional<int> AnswerStandardOptions(int, char**) {
  return std::nullopt;
}
