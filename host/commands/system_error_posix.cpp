#include <locale.h>

#include <cstring>

#include "host/commands/system_error.h"

namespace vx::host {

namespace {

// The "C" locale, made once: the window's GTK start-up sets the process locale from the desktop
// (LC_MESSAGES=de_DE gives "Keine Berechtigung"), but the texts the host reports are the C
// library's English ones in every mode, so they read the same in the log, the journal and a
// support ticket.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::string system_error_text(int error_number) {
  const locale_t locale = c_locale();
  // newlocale("C") cannot fail short of memory; strerror_l then names the number like strerror.
  const char* text = locale ? strerror_l(error_number, locale) : std::strerror(error_number);
  return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string system_error_text(const std::error_code& code) {
  const std::error_category& category = code.category();
  if (category != std::generic_category() && category != std::system_category()) return code.message();
  return system_error_text(code.value());
}

int system_error_number(const std::error_code& code) {
  const std::error_category& category = code.category();
  if (category != std::generic_category() && category != std::system_category()) return -1;
  return code.value();
}

}  // namespace vx::host
