#pragma once

#include <filesystem>
#include <string>

#include "TempFolder.h"

// While it lives, the user's state folder ($XDG_STATE_HOME; %LOCALAPPDATA% on Windows) is a fresh
// folder of its own, so that what the window keeps there is the test's alone.
class TStateFolder {
 public:
  TStateFolder();
  ~TStateFolder();
  TStateFolder(const TStateFolder&) = delete;
  TStateFolder& operator=(const TStateFolder&) = delete;

  // Quillbrand's own folder in it, where the window keeps what its saves replaced.
  std::filesystem::path Quillbrand() const;

 private:
  TTempFolder folder_;
  std::wstring saved_;
  std::string savedNarrow_;
  bool wasSet_ = false;
};
