// The command line's side of the control channel, the part that is the same on every system:
// lines out, lines in. The socket or pipe is in host/platform/<system>/control_client.cpp.
#include "host/control/control_client.h"

#include <stdexcept>

namespace vx::host {

namespace {
constexpr const char* kBridgeGoneText = "Die Verbindung zur laufenden Bridge ist abgebrochen.";
}

void ControlClient::send(const nlohmann::json& request) {
  std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (!write_all(line)) throw std::runtime_error(kBridgeGoneText);
}

std::optional<nlohmann::json> ControlClient::next() {
  for (;;) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
      if (parsed.is_discarded()) continue;
      return parsed;
    }
    char chunk[8192];
    std::size_t n = read_some(chunk, sizeof chunk);
    if (n == 0) return std::nullopt;
    buffer_.append(chunk, n);
  }
}

nlohmann::json ControlClient::request(const nlohmann::json& request) {
  send(request);
  auto answer = next();
  if (!answer) throw std::runtime_error(kBridgeGoneText);
  return *answer;
}

}  // namespace vx::host
