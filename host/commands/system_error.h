#pragma once

#include <string>
#include <system_error>

namespace vx::host {

// The operating system's description of an error number followed by " (os error N)", the text
// every failed file or process operation of the host reports. Always the C library's "C" locale
// text, whatever LC_MESSAGES the process runs with.
std::string system_error_text(int error_number);

// What a std::system_error says, with the C-locale text of system_error_text in place of the
// category's message when the code is an operating-system error number ("/run/x: Permission
// denied (os error 13)"); other categories keep their what().
std::string system_error_message(const std::system_error& error);

inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace vx::host
