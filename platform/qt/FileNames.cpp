#include "FileNames.h"

#include <QByteArray>
#include <QFile>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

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

std::string PlainFileName(const std::string& name) {
  const fs::path path(name);
  const std::vector<fs::path> parts(path.begin(), path.end());
  std::size_t upTo = 0;  // the parts up to the last ".."
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      upTo = i + 1;
    }
  }
  if (upTo == 0) {
    return path.lexically_normal().string();
  }
  fs::path folder, rest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    (i < upTo ? folder : rest) /= parts[i];
  }
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  if (error) {
    return name;
  }
  return rest.empty() ? resolved.string() : (resolved / rest).lexically_normal().string();
}
