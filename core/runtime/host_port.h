#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace vx::core {

// The answer of one host command: a JSON value, or the command's error string unchanged.
struct HostReply {
  bool ok = false;
  nlohmann::json value;
  std::string error;

  static HostReply success(nlohmann::json value = nullptr) { return {true, std::move(value), {}}; }
  static HostReply failure(std::string error) { return {false, nullptr, std::move(error)}; }
};

// What the host gives the core: named commands with JSON arguments. `call` may be invoked from
// the core thread only; the host runs the commands one at a time in the order of the calls and
// may answer on any thread. The window's page channel and the headless bridge each provide one;
// tests give the core a fake.
class HostPort {
 public:
  using ReplyHandler = std::function<void(HostReply)>;
  virtual ~HostPort() = default;
  virtual void call(std::string command, nlohmann::json args, ReplyHandler reply) = 0;
};

}  // namespace vx::core
