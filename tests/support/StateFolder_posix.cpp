/*
 * Points XDG_STATE_HOME at the member temp folder while the object lives, then restores the
 * earlier value or unsets the variable.
 */
#include <cstdlib>

#include "StateFolder.h"

TStateFolder::TStateFolder() {
  if (const char* value = std::getenv("XDG_STATE_HOME")) {
    savedNarrow_ = value;
    wasSet_ = true;
  }
  setenv("XDG_STATE_HOME", folder_.Path().c_str(), 1);
}

TStateFolder::~TStateFolder() {
  if (wasSet_) {
    setenv("XDG_STATE_HOME", savedNarrow_.c_str(), 1);
  } else {
    unsetenv("XDG_STATE_HOME");
  }
}

std::filesystem::path TStateFolder::Quillbrand() const {
  return folder_.Path() / "quillbrand";
}
