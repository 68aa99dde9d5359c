/*
 * Runs the io_context on a thread started at construction; the work guard keeps it running while
 * idle, until stop() resets the guard and stops the context.
 */
#include "host/exec/host_loop.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/runtime/core_runtime.h"
#include "host/exec/run_on_loop.h"

namespace vx::host {

HostLoop::HostLoop() : work_(context_.get_executor()) {
  try {
    thread_ = std::thread([this] { core::run_until_stopped(context_, "host loop"); });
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
  // A thread cannot join itself, so stop() called from the loop's own thread skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace vx::host
