#pragma once

#include <algorithm>
#include <vector>

#include "Form.h"

// The forms an application owns, in the order of creation; the first is the main form.
class TFormList {
 public:
  void Adopt(TForm* form) { forms_.push_back(form); }
  // A form that is destroyed leaves the list.
  void Forget(TForm* form) {
    forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
  }
  TForm* Main() const { return forms_.empty() ? nullptr : forms_.front(); }
  const std::vector<TForm*>& All() const { return forms_; }

  // Destroys every form, the last created first.
  void DestroyAll() {
    while (!forms_.empty()) {
      delete forms_.back();  // the form leaves the list itself
    }
  }

 private:
  std::vector<TForm*> forms_;
};
