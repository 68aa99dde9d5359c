#include "host/commands/system_error.h"

namespace vx::host {

std::string system_error_message(const std::system_error& error) {
  const std::error_category& category = error.code().category();
  if (category != std::generic_category() && category != std::system_category()) return error.what();
  // what() is "<what_arg>: <message>" (or just the message), the message in the process locale.
  std::string what = error.what();
  const std::string message = error.code().message();
  if (what.size() >= message.size() && what.compare(what.size() - message.size(), message.size(), message) == 0)
    what.erase(what.size() - message.size());
  return what + system_error_text(error.code());
}

}  // namespace vx::host
