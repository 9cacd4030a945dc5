#include "FileNames.h"

#include <QByteArray>
#include <QFile>

std::optional<std::string> LocalFileName(const QUrl& url) {
  if (!url.isLocalFile() || !url.host().isEmpty()) {
    return std::nullopt;
  }
  // QUrl::toLocalFile decodes the name as UTF-8, each byte that is not UTF-8 becoming U+FFFD: a
  // Latin-1 "%E9" would name another file, the one whose name holds that character.
  const QByteArray name = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  // A "%00" would cut the name short, to the name of another file.
  if (name.isEmpty() || name.contains('\0')) {
    return std::nullopt;
  }
  return name.toStdString();
}

std::string FileNameBytes(const QString& name) {
  return QFile::encodeName(name).toStdString();
}
