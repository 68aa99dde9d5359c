/*
 * Turns the exception currently being handled into error text by rethrowing it and matching its
 * type from most to least specific.
 */
#include "host/commands/command_error.h"

#include <cerrno>
#include <exception>
#include <new>
#include <system_error>

#include "host/commands/system_error.h"

namespace vx::host {

std::string current_exception_text(std::string_view name) {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return system_error_text(ENOMEM);
  } catch (const std::system_error& e) {
    const auto& category = e.code().category();
    // Only the operating-system categories get the system text; an error of any other category
    // keeps its what().
    if (category == std::generic_category() || category == std::system_category()) return system_error_text(e.code());
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "command " + std::string(name) + " failed unexpectedly";
  }
}

}  // namespace vx::host
