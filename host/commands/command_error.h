#pragma once

#include <string>
#include <string_view>

#include "core/runtime/result.h"

namespace vx::host {

// The error text of the exception being handled, for a host command or port call named `name`
// that threw: an allocation failure gives the system error text of ENOMEM, an operating-system
// error its system_error_text, another std::exception its what(), anything else "command NAME
// failed unexpectedly". Call only inside a catch block.
std::string current_exception_text(std::string_view name);

// Runs `work` (which returns a core::Result), turning what it throws into a failure with
// current_exception_text: host work runs on threads (GLib callbacks, the command executor) that
// cannot take an exception.
template <class T, class Work>
core::Result<T> without_exceptions(std::string_view name, Work&& work) noexcept {
  try {
    return work();
  } catch (...) {
    try {
      return core::Result<T>::failure(current_exception_text(name));
    } catch (...) {
      return core::Result<T>::failure({});
    }
  }
}

}  // namespace vx::host
