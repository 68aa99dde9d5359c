/*
 * Lets tests run work on the core runtime's thread and poll conditions.
 */
#include "tests/support/core_thread.h"

#include <future>
#include <thread>

namespace vx::test {

void on_core(core::CoreRuntime& runtime, const std::function<void()>& work) {
  std::promise<void> done;
  runtime.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last ask after the limit, so even a zero limit asks once.
  return condition();
}

}  // namespace vx::test
