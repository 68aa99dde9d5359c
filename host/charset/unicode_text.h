#pragma once

#include <string_view>
#include <vector>

namespace vx::host {

// True when nothing remains of the text after removing, at both ends, every character with the
// Unicode White_Space property — that is, when the text is empty or consists only of them.
bool is_blank(std::string_view utf8);

// The pieces of the text between runs of White_Space characters; no empty pieces.
std::vector<std::string_view> split_at_white_space(std::string_view utf8);

}  // namespace vx::host
