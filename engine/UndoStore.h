#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

// The system's part of the records of UndoHistory.h.

// The user's state folder for Quillbrand ($XDG_STATE_HOME/quillbrand, ~/.local/state/quillbrand;
// %LOCALAPPDATA%\Quillbrand), without a separator at its end; empty where the user has none.
std::string StateFolderForUndo();
// How a player names that folder, for a message where there is none.
std::string StateFolderAsNamed();

// Whether the file or folder that path reaches is the user's alone: theirs, and writable by
// nobody else, so that no other user chose what it holds.
bool IsUsersAlone(const std::string& path);

// A path as the engine passes it, for std::filesystem, and back.
std::filesystem::path SystemPathOf(const std::string& path);
std::string EnginePathOf(const std::filesystem::path& path);

// The last part of path, the file's own name.
std::string FileNameOf(const std::string& path);
// path's folder joined with name.
std::string JoinedPath(const std::string& folder, const std::string& name);

// The local time of savedAt (nanoseconds since 1970) as a file name may hold it:
// "2026-12-17 21-40-05".
std::string TimeForName(std::int64_t savedAt);

// Makes folder where it is missing, writes bytes into a new file there, flushes it, then gives
// it name without replacing another file, and flushes the folder. False, with nothing left, when
// name is taken. Raises EInOutError.
bool StoreNewFile(const std::string& folder, const std::string& name,
                  std::span<const std::uint8_t> bytes);
