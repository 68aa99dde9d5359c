#pragma once

#include <string>
#include <system_error>

namespace vx::host {

// The operating system's description of an error number followed by " (os error N)", the text
// every failed file or process operation of the host reports. Always the C library's "C" locale
// text, whatever LC_MESSAGES the process runs with. The numbers and texts are the Linux ones on
// every platform, so a support ticket reads the same whichever system wrote it: on Windows the
// platform's file (system_error_windows.cpp) maps the C runtime's error numbers, and the Windows
// error codes that have a counterpart, to them.
std::string system_error_text(int error_number);

// The same for an error code: an operating-system code of the generic or the system category
// gets the text of system_error_text; another category its own message.
std::string system_error_text(const std::error_code& code);

// The error number system_error_text(int) takes for an operating-system error code (of the
// generic or the system category); -1 for a code of another category.
int system_error_number(const std::error_code& code);

// What a std::system_error says, with the C-locale text of system_error_text in place of the
// category's message when the code is an operating-system error number ("/run/x: Permission
// denied (os error 13)"); other categories keep their what().
std::string system_error_message(const std::system_error& error);

inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace vx::host
