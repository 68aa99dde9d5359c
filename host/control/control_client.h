#pragma once

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vx::host {

// The command line's side of the control channel: one connection to the running bridge.
class ControlClient {
 public:
  // Connects to the bridge listening on `path`; nothing when none listens there.
  static std::optional<ControlClient> connect(const std::filesystem::path& path);
  ~ControlClient();
  ControlClient(ControlClient&& other) noexcept;
  ControlClient& operator=(ControlClient&&) = delete;
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // From now on a read that waits longer than `limit` ends like a connection that ended (for a
  // caller that must not hang on a bridge that does not answer).
  void set_answer_time_limit(std::chrono::milliseconds limit);
  // Sends one request line. Throws std::runtime_error when the bridge is gone.
  void send(const nlohmann::json& request);
  // The next line the bridge sends, parsed; nothing when the connection ended.
  std::optional<nlohmann::json> next();
  // send() and the answer line. Throws std::runtime_error when no answer comes.
  nlohmann::json request(const nlohmann::json& request);

 private:
  explicit ControlClient(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace vx::host
