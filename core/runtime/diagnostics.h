#pragma once

#include <string_view>

namespace vx::core {

// The developers' output: warnings that the operator does not see (not the activity log).
// Thread-safe; each call is one line on standard error.
void diagnostic(std::string_view text);

}  // namespace vx::core
