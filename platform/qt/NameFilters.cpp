#include "NameFilters.h"

#include "ControlImpl.h"

QStringList QtNameFilters(const std::string& filter) {
  const QStringList parts = QtText(filter).split(u'|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns) {
      pattern = pattern.trimmed();
    }
    patterns.removeAll(QString());
    // Qt takes the patterns from the last parentheses and splits them on blanks; the dialog
    // then shows only the text before them (QFileDialog::HideNameFilterDetails).
    filters << QStringLiteral("%1 (%2)").arg(
        parts[i], patterns.isEmpty() ? QStringLiteral("*") : patterns.join(u' '));
  }
  return filters;
}
