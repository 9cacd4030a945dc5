#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

// File names as the engine takes them: the system's own bytes, which on Linux need not be UTF-8,
// while Qt's text holds only characters.

// The name of the local file that url names, byte for byte as its percent-encoding spells it;
// nothing for a URL of no file of this machine's, one with a query or a fragment, or one of a
// name that no file can have (with a NUL).
std::optional<std::string> LocalFileName(const QUrl& url);

// The one local file that a text/uri-list (as a file manager drags it) names, byte for byte,
// escaped or not; nothing for several, for another host's, or for a name no file can have.
std::optional<std::string> LocalFileNameOfUriList(const QByteArray& list);

// name, as Qt spells a file's name, in the system's bytes.
std::string FileNameBytes(const QString& name);

// The file that name names, named without "." or "..", which Qt cleans away as text: the folder
// up to the last ".." as the system resolves it. name itself where that folder cannot be resolved.
std::string PlainFileName(const std::string& name);
