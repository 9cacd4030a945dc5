#include "FileServices.h"

namespace {

std::string IncompleteSaveMessage(std::int32_t code, const std::string& oldContentPath,
                                  const std::string& newContentPath) {
  std::string message = InOutErrorMessage(code) +
                        ": Die Datei konnte nicht geschrieben werden und fehlt an ihrem Platz; ";
  if (!oldContentPath.empty()) {
    message += "ihr bisheriger Inhalt liegt in \u201E" + oldContentPath + "\u201C, ihr neuer";
  } else {
    message += "ihr neuer Inhalt liegt";
  }
  return message + " in \u201E" + newContentPath + "\u201C";
}

}  // namespace

ESaveIncomplete::ESaveIncomplete(std::int32_t code, const std::string& oldContentPath,
                                 const std::string& newContentPath)
    : EInOutError(code, IncompleteSaveMessage(code, oldContentPath, newContentPath)),
      OldContentPath(oldContentPath),
      NewContentPath(newContentPath) {}
