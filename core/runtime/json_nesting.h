#pragma once

#include <cstddef>
#include <string_view>

namespace vx::core {

// The deepest nesting any JSON text the bridge reads from outside may have. nlohmann::json copies
// and compares nested values recursively, so a text of a few hundred kilobytes of "[" would run
// the stack out wherever a parsed value is copied; real requests and payloads nest a handful of
// levels.
inline constexpr std::size_t kMaxJsonNesting = 256;

// Whether the arrays and objects of `text` nest at most `limit` deep (brackets inside strings do
// not count). Says nothing about whether the text is valid JSON.
bool jsonNestingWithin(std::string_view text, std::size_t limit = kMaxJsonNesting);

}  // namespace vx::core
