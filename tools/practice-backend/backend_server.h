#pragma once

#include <httplib.h>

#include <cstdint>
#include <string>

#include "backend_store.h"
#include "core/runtime/clock.h"

namespace vx::backend {

struct BackendOptions {
  // How long a PIN made through the admin API stays valid, unless the request says otherwise.
  std::int64_t default_pin_ttl_ms = 15 * 60 * 1000;
};

// The practice endpoints under /api/pvs/ and the admin API under /admin/ (loopback peers only,
// never from a web page) on one cpp-httplib server.
void install_routes(httplib::Server& server, BackendStore& store, const core::Clock& clock, BackendOptions options = {});

}  // namespace vx::backend
