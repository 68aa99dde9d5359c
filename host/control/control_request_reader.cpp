/*
 * Splits a connection's bytes into lines and yields one request or refusal for each non-empty
 * line. The unfinished tail is kept in input_ from one feed() call to the next.
 */
#include "host/control/control_request_reader.h"

#include "core/runtime/json_nesting.h"

namespace vx::host {

std::vector<ControlRequestReader::Item> ControlRequestReader::feed(std::string_view bytes) {
  std::vector<Item> items;
  if (ended_) return items;
  input_.append(bytes);
  std::size_t start = 0;
  for (std::size_t end; (end = input_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(input_.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    // Nesting depth is checked before parsing, so a line nested too deeply is refused without
    // being parsed.
    if (!core::jsonNestingWithin(line)) {
      items.push_back({std::nullopt, kTooDeepText});
      continue;
    }
    nlohmann::json request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (request.is_discarded()) {
      items.push_back({std::nullopt, kNotJsonText});
    } else {
      items.push_back({std::move(request), {}});
    }
  }
  input_.erase(0, start);
  // The limit applies only to the tail that has no newline yet. A complete 2 MiB line that arrives
  // in one piece is still read, while a tail of 1,048,577 bytes ends the reading.
  if (input_.size() > kMaxLineBytes) {
    items.push_back({std::nullopt, kLineTooLongText});
    input_.clear();
    input_.shrink_to_fit();
    ended_ = true;
  }
  return items;
}

}  // namespace vx::host
