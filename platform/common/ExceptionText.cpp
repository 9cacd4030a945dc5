#include "ExceptionText.h"

#include "Application.h"

std::string ExceptionText(const std::exception& error) {
  if (Application->OnExceptionText) {
    // The box is the last stop of an exception: one that the hook raises ends here too.
    try {
      return Application->OnExceptionText(error);
    } catch (...) {
    }
  }
  return error.what();
}
