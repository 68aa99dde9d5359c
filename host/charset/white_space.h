#pragma once

namespace vx::host {

// Whether a code point has the Unicode property White_Space (the 25 code points of PropList.txt;
// the set has not changed since Unicode 6.3). The host's own table, so Windows, which has no
// ICU, splits and trims text exactly as Linux does.
bool is_white_space(char32_t code_point);

}  // namespace vx::host
