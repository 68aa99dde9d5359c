#pragma once

#include <string>
#include <string_view>

namespace vx::host {

// The edges between the bridge's UTF-8 texts and the UTF-16 the W functions of Windows take and
// give. Bytes that are not UTF-8 become U+FFFD (such a path cannot name an existing file there);
// an unpaired surrogate from the system becomes U+FFFD as well.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's description of a Windows error code followed by " (os error N)", in English where
// the system has English texts, the form every failed operation of the host reports.
std::string windows_error_text(unsigned long error_code);

}  // namespace vx::host
