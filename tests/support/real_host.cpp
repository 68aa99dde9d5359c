/*
 * Builds the host's state, command table, serial executor, port and HostApi into one heap object
 * and hands out the HostApi on top of it.
 */
#include "tests/support/real_host.h"

#include "host/core_host_port.h"
#include "host/host_commands.h"
#include "host/host_state.h"
#include "host/serial_executor.h"

namespace vx::test {

// Members are constructed in declaration order, each after the ones it is given, and destroyed in
// reverse, so api goes first and state last.
struct RealHost::Parts {
  explicit Parts(asio::any_io_executor core)
      : surface(host::make_host_commands(state)), port(surface, executor), api(port, core) {}
  host::HostState state;
  host::CommandSurface surface;
  host::SerialExecutor executor;
  host::CoreHostPort port;
  core::HostApi api;
};

RealHost::RealHost(asio::any_io_executor core) : parts_(std::make_unique<Parts>(core)) {}

RealHost::~RealHost() = default;

core::HostApi& RealHost::api() { return parts_->api; }

}  // namespace vx::test
