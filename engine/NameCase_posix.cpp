#include <locale.h>
#include <wctype.h>

#include "NameCase.h"

namespace {

// Made once and never freed: the process's own locale stays as it is.
locale_t Utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

}  // namespace

bool SameLetterIgnoringCase(char32_t one, char32_t other) {
  const locale_t locale = Utf8Locale();
  const auto a = static_cast<wint_t>(one);
  const auto b = static_cast<wint_t>(other);
  // A system without C.UTF-8 knows the case of ASCII letters at least.
  if (locale == static_cast<locale_t>(0)) {
    const auto lower = [](wint_t c) { return c >= L'A' && c <= L'Z' ? c + 32 : c; };
    return lower(a) == lower(b);
  }
  return towupper_l(a, locale) == towupper_l(b, locale) ||
         towlower_l(a, locale) == towlower_l(b, locale);
}
