#include "ExceptionBoxText.h"

std::string ExceptionBoxText(const std::string& message) {
  // Compared as unsigned bytes: the last byte of a UTF-8 letter sorts after "." too.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  return message;
}
