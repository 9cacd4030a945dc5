#include "Dialogs.h"

#include <windows.h>

#include <commdlg.h>

#include <algorithm>
#include <vector>

#include "ApplicationImpl.h"
#include "ControlImpl.h"
#include "MessageBox.h"
#include "Text.h"

class TOpenDialog::TImpl {
 public:
  explicit TImpl(TWinControl& ownerControl) : owner(ownerControl) {}

  TWinControl& owner;
};

namespace {

// "Text files|*.txt" as the dialog takes it: each part ended by a NUL, the whole by another.
std::wstring DialogFilter(const std::string& filter) {
  std::wstring parts = Utf16(filter);
  std::replace(parts.begin(), parts.end(), L'|', L'\0');
  parts.push_back(L'\0');
  parts.push_back(L'\0');
  return parts;
}

}  // namespace

TOpenDialog::TOpenDialog(TWinControl& owner) : impl_(std::make_unique<TImpl>(owner)) {}

TOpenDialog::~TOpenDialog() = default;

bool TOpenDialog::Execute() {
  const std::wstring filter = DialogFilter(filter_);
  // The name chosen last is proposed again: the dialog opens in its folder with it typed in.
  std::vector<wchar_t> file(MAX_PATH, L'\0');
  const std::wstring proposed = Utf16(fileName_);
  std::copy_n(proposed.begin(), std::min<std::size_t>(proposed.size(), MAX_PATH - 1), file.begin());

  const HWND ownerWindow = GetAncestor(impl_->owner.Impl().Hwnd(), GA_ROOT);
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = ownerWindow ? ownerWindow : DialogOwner();
  dialog.lpstrFilter = filter_.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = MAX_PATH;
  // Without OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST: any typed name is taken, and the load
  // then says what is wrong with it.
  dialog.Flags = OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_EXPLORER;
  if (!GetOpenFileNameW(&dialog)) {
    return false;
  }
  fileName_ = Utf8(file.data());
  return true;
}

void ShowMessage(const std::string& text) {
  // The system's MessageBoxW would sound where the sound scheme has a default sound.
  ShowSimpleBox(DialogOwner(), Utf16(text), ApplicationState().title);
}
