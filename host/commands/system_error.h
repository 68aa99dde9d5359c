#pragma once

#include <string>

namespace vx::host {

// The operating system's description of an error number followed by " (os error N)", the text
// every failed file or process operation of the host reports.
std::string system_error_text(int error_number);

inline constexpr const char* kWriteZeroText = "failed to write whole buffer";

}  // namespace vx::host
