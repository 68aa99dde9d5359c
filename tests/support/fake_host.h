#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/host_port.h"
#include "host/exec/serial_executor.h"

namespace vx::test {

// A host for core tests: commands answer from scripted handlers, one at a time in arrival
// order, on a thread of their own (as the real host's executor does). A command without a
// handler fails with the host's "command NAME not found".
class FakeHost final : public core::HostPort {
 public:
  using Handler = std::function<core::HostReply(const nlohmann::json& args)>;
  struct Call {
    std::string command;
    nlohmann::json args;
    std::thread::id thread;
  };

  void on(const std::string& command, Handler handler);
  void call(std::string command, nlohmann::json args, ReplyHandler reply) override;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<Call> calls_;
  host::SerialExecutor executor_;  // last: ends (and drains) before the members above go
};

}  // namespace vx::test
