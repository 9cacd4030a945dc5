#include "SaveErrors.h"

ESaveIncomplete::ESaveIncomplete(std::int32_t code, const std::string& message)
    : EInOutError(code, message) {}

ESaveIncomplete ESaveIncomplete::WrittenInPart(std::int32_t code,
                                               const std::string& newContentPath) {
  ESaveIncomplete error(code, InOutErrorMessage(code) +
                                  ": Die Datei wurde nur zum Teil geschrieben; ihr neuer Inhalt "
                                  "liegt vollständig in \u201E" +
                                  newContentPath + "\u201C");
  error.NewContentPath = newContentPath;
  error.PartWritten = true;
  return error;
}

ESaveIncomplete ESaveIncomplete::WrittenNotFlushed(std::int32_t code,
                                                   const std::string& newContentPath) {
  ESaveIncomplete error(code, InOutErrorMessage(code) +
                                  ": Die Datei ist geschrieben, konnte aber nicht dauerhaft auf "
                                  "den Datenträger geschrieben werden; ihr neuer Inhalt liegt "
                                  "vollständig in \u201E" +
                                  newContentPath + "\u201C");
  error.NewContentPath = newContentPath;
  error.WrittenWhole = true;
  return error;
}

ESaveNotFlushed::ESaveNotFlushed(std::int32_t code)
    : ESavedWithWarning(code,
                        InOutErrorMessage(code) +
                            ": Die Datei ist gespeichert, konnte aber nicht dauerhaft auf den "
                            "Datenträger geschrieben werden") {}

ESaveCopyLeft::ESaveCopyLeft(std::int32_t code, const std::string& copyPath)
    : ESavedWithWarning(code, InOutErrorMessage(code) +
                                  ": Die Datei ist gespeichert, aber ihre Sicherheitskopie \u201E" +
                                  copyPath +
                                  "\u201C konnte nicht entfernt werden und kann gelöscht "
                                  "werden"),
      CopyPath(copyPath) {}

ESaveTargetChanged::ESaveTargetChanged()
    : EInOutError(ioErrorFileChanged,
                  "Die Datei wurde seit dem Laden von einem anderen Programm geändert, "
                  "ersetzt oder gelöscht; es wurde nichts geschrieben") {}
