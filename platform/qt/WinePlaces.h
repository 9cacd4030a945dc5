#pragma once

#include <string>
#include <vector>

// The places where a player who runs Petz under wine keeps the game: the wine prefix's drive C
// ($WINEPREFIX/drive_c, else ~/.wine/drive_c) where it exists, then each folder of a game there
// whose Resource folder holds Catz or Dogz, as full paths in the system's bytes.
std::vector<std::string> WinePlaces();
