#pragma once

#include <filesystem>

// While it lives, the program reads every file in folder but its own new files (their names hold
// ".quillbrand-") as owned by the group of administrators, as a file that an installer made;
// what the program gives a file is given as the system takes it.
class TOwnedByAdministrators {
 public:
  explicit TOwnedByAdministrators(const std::filesystem::path& folder);
  ~TOwnedByAdministrators();
  TOwnedByAdministrators(const TOwnedByAdministrators&) = delete;
  TOwnedByAdministrators& operator=(const TOwnedByAdministrators&) = delete;
};
