#pragma once

#include <string>
#include <string_view>

namespace vx::host {

// `bytes` read as UTF-8: every ill-formed sequence (each maximal subpart, as the WHATWG decoder
// counts them) becomes U+FFFD. The result is always valid UTF-8.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vx::host
