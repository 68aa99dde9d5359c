#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/log_level.h"
#include "core/cloud/hosted_services.h"

namespace vx::core {

// The three loops a paired bridge runs.
enum class BridgeLoop { watcher, sessionFeed, heartbeat };

// The state the loops run with, as the controller owns it. The directory fields and the sender
// and receiver ids are the settled values: a value still being typed is not an input yet.
struct LoopInputs {
  bool isPaired = false;
  std::string practiceId;
  std::string userId;
  std::optional<CloudUser> user;  // the signed-in user of the hosted authentication, or none
  std::string deviceId;           // the installation's own id (heartbeat)
  std::string gdtInDir;
  std::string gdtOutDir;
  std::string gdtEncoding;
  std::string senderId;
  std::string receiverId;

  bool operator==(const LoopInputs&) const = default;
};

// What a loop reports back to the controller. None of them is a restart input: an instance
// calls the ones it was started with. All are called on the core thread.
struct LoopCallbacks {
  AddLog addLog;
  // The session feed: a record too old to export (banner text), the text of the latest export
  // (for the paste test), the codes of the latest export.
  std::function<void(std::string message)> onStaleSession;
  std::function<void(std::string text)> onUpdateLatestText;
  std::function<void(std::vector<std::string> codes)> onExportedCodes;
  // The session feed's live query: nothing at every start of the feed, the text of the error
  // that ended the query (the poller carries on alone).
  std::function<void(std::optional<std::string> problem)> onLiveQueryProblem;
  // The watcher loop: a start of the host watcher succeeded.
  std::function<void()> onWatching;
  // An import (a new pending session) or an export (result records written) has succeeded.
  std::function<void()> onImportCompleted;
  std::function<void()> onExportCompleted;
};

// One loop as a start/stop unit. start() begins a new instance with the given inputs and
// callbacks (the unit is not running when it is called); stop() marks the running instance
// stopped at once — work under way may run to its end but starts nothing new and is not
// repeated. Both are called on the core thread and never throw.
class LoopUnit {
 public:
  virtual ~LoopUnit() = default;
  virtual void start(const LoopInputs& inputs, const LoopCallbacks& callbacks) = 0;
  virtual void stop() = 0;
};

}  // namespace vx::core
