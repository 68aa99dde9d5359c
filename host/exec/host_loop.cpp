#include "host/exec/host_loop.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/runtime/diagnostics.h"
#include "host/exec/run_on_loop.h"

namespace vx::host {

HostLoop::HostLoop() : work_(context_.get_executor()) {
  try {
    thread_ = std::thread([this] {
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& e) {
          // A handler that throws must not end the loop: everything the host serves is on it.
          core::diagnostic(std::string("host loop: ") + e.what());
        }
      }
    });
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

HostLoop::~HostLoop() { stop(); }

void HostLoop::run_here(const std::function<void()>& task) { run_on_loop(context_, task); }

void HostLoop::stop() {
  work_.reset();
  context_.stop();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace vx::host
