#include "tests/support/fake_host.h"

namespace vx::test {

void FakeHost::on(const std::string& command, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[command] = std::move(handler);
}

void FakeHost::call(std::string command, nlohmann::json args, ReplyHandler reply) {
  executor_.post([this, command = std::move(command), args = std::move(args), reply = std::move(reply)] {
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({command, args, std::this_thread::get_id()});
      if (auto it = handlers_.find(command); it != handlers_.end()) handler = it->second;
    }
    reply(handler ? handler(args) : core::HostReply::failure("command " + command + " not found"));
  });
}

std::vector<FakeHost::Call> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace vx::test
