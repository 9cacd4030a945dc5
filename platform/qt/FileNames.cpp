#include "FileNames.h"

#include <QByteArray>
#include <QFile>

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Whether a file URL's host names this machine: none, "localhost" or the machine's own name.
bool IsThisMachine(const QByteArray& host) {
  if (host.isEmpty() || host.compare("localhost", Qt::CaseInsensitive) == 0) {
    return true;
  }
  char name[HOST_NAME_MAX + 1] = {};
  return gethostname(name, sizeof name - 1) == 0 && *name &&
         host.compare(QByteArray(name), Qt::CaseInsensitive) == 0;
}

}  // namespace

std::optional<std::string> LocalFileName(const QUrl& url) {
  // A query or a fragment would leave the path naming another file: "a?b.dog" names "a".
  if (!url.isLocalFile() || !IsThisMachine(url.host(QUrl::FullyDecoded).toUtf8()) ||
      url.hasQuery() || url.hasFragment()) {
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

std::optional<std::string> LocalFileNameOfUriList(const QByteArray& list) {
  // Some sources end the list with a NUL, as a C string.
  QByteArray lines = list;
  while (lines.endsWith('\0')) {
    lines.chop(1);
  }
  std::optional<QByteArray> only;
  for (QByteArray line : lines.split('\n')) {
    if (line.endsWith('\r')) {
      line.chop(1);
    }
    if (line.isEmpty() || line.startsWith('#')) {
      continue;  // a comment, as the list's format allows
    }
    if (only) {
      return std::nullopt;  // more than one
    }
    only = line;
  }
  // "file:///path", "file:/path", or "file://host/path" where the host is this machine.
  if (!only || !only->startsWith("file:")) {
    return std::nullopt;
  }
  QByteArray path = only->mid(5);
  if (path.startsWith("//")) {
    const qsizetype slash = path.indexOf('/', 2);
    if (slash < 0 || !IsThisMachine(QByteArray::fromPercentEncoding(path.mid(2, slash - 2)))) {
      return std::nullopt;
    }
    path = path.mid(slash);
  }
  // The bytes are taken as they stand, each "%XX" as its byte: a source that sends a name that
  // is not UTF-8 without escaping it still names that file. A raw "?" or "#" would begin a query
  // or a fragment, after which the rest would name another file.
  if (!path.startsWith('/') || path.contains('?') || path.contains('#')) {
    return std::nullopt;
  }
  const QByteArray name = QByteArray::fromPercentEncoding(path);
  if (name.contains('\0')) {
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
