#include "host/commands/system_error.h"

#include <locale.h>

#include <cstring>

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

std::string system_error_message(const std::system_error& error) {
  const std::error_category& category = error.code().category();
  if (category != std::generic_category() && category != std::system_category()) return error.what();
  // what() is "<what_arg>: <message>" (or just the message), the message in the process locale.
  std::string what = error.what();
  const std::string message = error.code().message();
  if (what.size() >= message.size() && what.compare(what.size() - message.size(), message.size(), message) == 0)
    what.erase(what.size() - message.size());
  return what + system_error_text(error.code().value());
}

}  // namespace vx::host
