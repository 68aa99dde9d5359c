#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/runtime/clock.h"

namespace vx::core {

// The first heartbeat at the start, then one per interval.
inline constexpr std::chrono::milliseconds kHeartbeatInterval{30000};

struct HeartbeatOptions {
  bool isPaired = false;
  std::string practiceId;
  std::string deviceId;           // the installation's own id
  std::optional<CloudUser> user;  // the signed-in user of the hosted services, or none
};

// Paired with a practice id (no user id needed).
bool heartbeatShouldRun(const HeartbeatOptions& options);
// All four inputs restart the loop.
bool heartbeatSameRestartInputs(const HeartbeatOptions& a, const HeartbeatOptions& b);

struct HeartbeatServices {
  PvsApiClient& api;
  DocumentStore* documents = nullptr;  // none when this installation has no hosted project
  const Clock& clock;
  std::chrono::milliseconds interval = kHeartbeatInterval;
};

// Reports the bridge as online, at the start and then every interval: while a user is signed
// in by a merge-write of its heartbeat document, and always by the practice backend's POST.
// Failures are neither reported nor repeated before the next interval, and a heartbeat does
// not wait for the previous one. Nothing is sent when the loop stops.
//
// A start/stop unit for the application. Call everything on the core thread.
class HeartbeatLoop {
 public:
  HeartbeatLoop(asio::any_io_executor executor, HeartbeatServices services);
  ~HeartbeatLoop();
  HeartbeatLoop(const HeartbeatLoop&) = delete;
  HeartbeatLoop& operator=(const HeartbeatLoop&) = delete;

  // Stops the running instance, then starts one with these inputs when they allow it.
  void start(HeartbeatOptions options);
  void stop();
  bool running() const;
  // Heartbeats under way, of any instance.
  std::size_t busy() const;

 private:
  struct Shared;
  struct Instance;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Instance> current_;
};

}  // namespace vx::core
