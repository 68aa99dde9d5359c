#pragma once

#include <string>
#include <string_view>

namespace vx::host {

// UTF-8 ↔ UTF-16 at the edges of the Windows calls: every path and text inside the bridge is
// UTF-8, every W function takes UTF-16. Ill-formed input becomes U+FFFD (never a shorter or
// different name than the one given).
std::wstring to_wide(std::string_view utf8);
std::string to_utf8(std::wstring_view wide);

}  // namespace vx::host
