#include "WinePlaces.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The entry of folder whose name is name in any case, as a prefix copied from Windows may spell
// it; empty where there is none.
fs::path EntryNamed(const fs::path& folder, const std::string& name) {
  std::error_code error;
  const std::string wanted = Lower(name);
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (Lower(entry->path().filename().string()) == wanted) {
      return entry->path();
    }
  }
  return {};
}

bool IsGameFolder(const fs::path& folder) {
  const fs::path resource = EntryNamed(folder, "Resource");
  std::error_code error;
  return !resource.empty() && fs::is_directory(resource, error) &&
         (!EntryNamed(resource, "Catz").empty() || !EntryNamed(resource, "Dogz").empty());
}

// The game folders in folder and in its folders, down to depth levels (a publisher's folder,
// then the game's), in the order of their names; a few dozen folders are looked at, no more.
void FindGames(const fs::path& folder, int depth, int& looked, std::vector<fs::path>& found) {
  std::error_code error;
  std::vector<fs::path> folders;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    if (entry->is_directory(error)) {
      folders.push_back(entry->path());
    }
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& candidate : folders) {
    if (++looked > 400 || found.size() >= 4) {
      return;
    }
    if (IsGameFolder(candidate)) {
      found.push_back(candidate);
    } else if (depth > 1) {
      FindGames(candidate, depth - 1, looked, found);
    }
  }
}

}  // namespace

std::vector<std::string> WinePlaces() {
  fs::path prefix;
  if (const char* wine = std::getenv("WINEPREFIX"); wine && wine[0] == '/') {
    prefix = wine;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    prefix = fs::path(home) / ".wine";
  } else {
    return {};
  }
  const fs::path driveC = prefix / "drive_c";
  std::error_code error;
  if (!fs::is_directory(driveC, error)) {
    return {};
  }
  std::vector<std::string> places{driveC.string()};
  std::vector<fs::path> games;
  int looked = 0;
  for (const char* programs : {"Program Files (x86)", "Program Files"}) {
    if (const fs::path folder = EntryNamed(driveC, programs); !folder.empty()) {
      FindGames(folder, 2, looked, games);
    }
  }
  for (const fs::path& game : games) {
    places.push_back(game.string());
  }
  return places;
}
