#pragma once

#include <asio/any_io_executor.hpp>
#include <memory>

#include "core/app/loop_supervisor.h"
#include "core/app/storage_like.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/crypto/practice_key.h"
#include "core/ports/ports.h"
#include "core/runtime/clock.h"
#include "core/sync/attachment_limit.h"
#include "core/sync/attachment_source.h"

namespace vx::core {

// What the three loops of a running bridge reach. Everything must outlive the units made from
// it and the work they started.
struct BridgeLoopServices {
  asio::any_io_executor core;
  Ports host;
  PvsApiClient& api;
  AuthService& auth;
  DocumentStore& documents;
  FileStorage& storage;
  PracticeKeys& keys;
  StorageLike& settings;  // the replay store lives here
  const Clock& clock;
  AttachmentSource& attachments;  // the files inbound records name as attachments
  std::uint64_t maxAttachmentMb = kDefaultMaxAttachmentMb;
};

// The inbound watcher loop, the session feed and the heartbeat as the controller's loop units,
// sharing the state that outlives their instances (recently seen paths, `isWatching`, the one
// replay store of the process, the exports under way).
LoopUnits makeBridgeLoops(const BridgeLoopServices& services);

}  // namespace vx::core
