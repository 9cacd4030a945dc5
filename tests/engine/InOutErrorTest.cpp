/*
 * Checks that EInOutError keeps its code and gives a German message for known codes and a generic
 * one for the rest, and that ErrorBoxText adds a full stop only when the message's last byte sorts
 * after ".".
 */
#include <gtest/gtest.h>

#include "InOutError.h"

namespace {

TEST(InOutError, MessagesByCode) {
  // Codes without a message of their own, 0 and negative ones included, give "E/A-Fehler "
  // followed by the number.
  const std::pair<std::int32_t, const char*> cases[] = {
      {2, "Datei nicht gefunden"},
      {3, "Ungültiger Dateiname"},
      {4, "Zu viele geöffnete Dateien"},
      {5, "Dateizugriff verweigert"},
      {100, "Versuch hinter dem Dateiende zu lesen"},
      {101, "Zu wenig Speicherplatz"},
      {106, "Ungültige numerische Eingabe"},
      {32, "E/A-Fehler 32"},
      {103, "E/A-Fehler 103"},
      {112, "E/A-Fehler 112"},
      {0, "E/A-Fehler 0"},
      {-1, "E/A-Fehler -1"},
  };
  for (const auto& [code, message] : cases) {
    const EInOutError error(code);
    EXPECT_EQ(error.ErrorCode, code);
    // Streaming the code names the failing case.
    EXPECT_STREQ(error.what(), message) << code;
  }
}

TEST(InOutError, ErrorBoxAddsAFullStopAfterLettersOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Datei nicht gefunden", "Datei nicht gefunden."},
      {"E/A-Fehler 112", "E/A-Fehler 112."},  // digits sort after "."
      {"Done.", "Done."},
      {"Done!", "Done!"},      // "!" sorts before "."
      {"(limit)", "(limit)"},  // so does ")"
      {"Größe", "Größe."},     // the last byte of a UTF-8 letter sorts after "." too
      {"path/", "path/."},     // "/" sorts just after "."
      {"a list,", "a list,"},  // "," and "-" just before it
      {"a dash -", "a dash -"},
      {"", ""},
  };
  for (const auto& [message, shown] : cases) {
    // An empty message has no last byte, so nothing is added.
    EXPECT_EQ(ErrorBoxText(message), shown);
  }
}

}  // namespace
