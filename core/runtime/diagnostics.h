#pragma once

#include <string_view>

namespace vx::core {

// The developers' output: warnings that the operator does not see (not the activity log).
// Thread-safe; each call is one line on standard error, in the activity log's line format with
// the level "debug". Never give it decrypted payload content.
void diagnostic(std::string_view text);

}  // namespace vx::core
