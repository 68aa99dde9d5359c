#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "core/runtime/host_api.h"

namespace vx::test {

// The host's real command table behind a HostApi, as in the headless bridge: commands run one
// at a time on a serial executor of their own and act on the real file system. Destroy it only
// once no core coroutine awaits a command any more.
class RealHost {
 public:
  explicit RealHost(asio::any_io_executor core);
  ~RealHost();
  RealHost(const RealHost&) = delete;
  RealHost& operator=(const RealHost&) = delete;

  core::HostApi& api();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace vx::test
