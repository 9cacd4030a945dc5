/*
 * Builds the file layer's exception and the message texts for its error codes, and shapes a
 * message for an error box. The constructor that takes only a code looks up its text through
 * InOutErrorMessage.
 */
#include "InOutError.h"

EInOutError::EInOutError(std::int32_t code) : EInOutError(code, InOutErrorMessage(code)) {}

EInOutError::EInOutError(std::int32_t code, const std::string& message)
    : std::runtime_error(message), ErrorCode(code) {}

std::string InOutErrorMessage(std::int32_t code) {
  switch (code) {
    case ioErrorFileNotFound:
      return "Datei nicht gefunden";
    case ioErrorPathNotFound:
      return "Ungültiger Dateiname";
    case ioErrorTooManyOpenFiles:
      return "Zu viele geöffnete Dateien";
    case ioErrorAccessDenied:
      return "Dateizugriff verweigert";
    case ioErrorReadBeyondEnd:
      return "Versuch hinter dem Dateiende zu lesen";
    case ioErrorShortWrite:
      return "Zu wenig Speicherplatz";
    case ioErrorInvalidNumericInput:
      return "Ungültige numerische Eingabe";
    // Any code without its own text gets a generic one, e.g. 32 gives "E/A-Fehler 32".
    default:
      return "E/A-Fehler " + std::to_string(code);
  }
}

std::string ErrorBoxText(const std::string& message) {
  // Compared as unsigned bytes, so the last byte of a UTF-8 letter sorts after "." too.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
    return message + ".";
  }
  // An empty message stays empty, and one ending in a byte at or below "." keeps its ending, e.g.
  // "Fehler!" ("!" sorts before ".").
  return message;
}
