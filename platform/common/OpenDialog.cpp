#include "Dialogs.h"

// What every toolkit's open dialog keeps alike; each toolkit has its own Execute.

void TOpenDialog::SetFilter(const std::string& filter) {
  filter_ = filter;
}

std::string TOpenDialog::Filter() const {
  return filter_;
}

std::string TOpenDialog::FileName() const {
  return fileName_;
}

void TOpenDialog::SetFileName(const std::string& fileName) {
  fileName_ = fileName;
}

std::string TOpenDialog::InitialDir() const {
  return initialDir_;
}

void TOpenDialog::SetInitialDir(const std::string& initialDir) {
  initialDir_ = initialDir;
}
