#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/app/app_controller.h"
#include "core/app/memory_storage.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"
#include "core/runtime/manual_clock.h"
#include "tests/support/fake_credential_store.h"
#include "tests/support/fake_host.h"
#include "tests/support/fake_hosted_services.h"
#include "tests/support/loop_recorder.h"

namespace vx::test {

// A store in memory whose writes the test can make fail, as a full disk would.
class RigStorage final : public core::StorageLike {
 public:
  std::optional<std::string> getItem(std::string_view key) const override { return items_.getItem(key); }
  void setItem(std::string_view key, std::string_view value) override {
    if (failWrites) throw core::StorageError(*failWrites);
    items_.setItem(key, value);
  }
  void removeItem(std::string_view key) override {
    if (failWrites) throw core::StorageError(*failWrites);
    items_.removeItem(key);
  }
  std::optional<std::string> failWrites;  // set only while the core thread is idle

 private:
  core::MemoryStorage items_;
};

// The controller with everything it talks to: a scripted host, in-memory hosted sign-in, store
// and credential store, loop units that record, and the practice backend at `apiBase` over
// real HTTP. The store can be filled before create(); every call into the controller runs on
// the core thread.
class AppRig {
 public:
  explicit AppRig(std::string apiBase = "http://127.0.0.1:9",
                  core::WorkstationProfile workstation = {core::Workstation::linux, "/home/praxis"});
  ~AppRig();

  // Builds the controller from the store as it is now; start() also starts it and waits for the
  // first sign-in report.
  core::App& create();
  core::App& start();

  // Runs `f` on the core thread and hands back its result.
  template <class F>
  auto onCore(F f) {
    return runtime.run_on_core(std::move(f));
  }
  // Runs one of the controller's coroutines to its end.
  template <class T>
  T run(asio::awaitable<T> operation) {
    return runtime.run_blocking(std::move(operation));
  }

  nlohmann::ordered_json state();
  // The texts of the activity log, oldest first.
  std::vector<std::string> logTexts();
  // Waits (polling on the core thread) until `condition` holds; false at the deadline.
  bool waitUntil(const std::function<bool(core::App&)>& condition,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10));
  // The argument `path` of every call of `command` so far, in call order.
  std::vector<std::string> hostPaths(const std::string& command) const;

  // Before the core: coroutines still waiting on its timers end with the core's context.
  core::ManualClock clock;
  core::CoreRuntime runtime;
  FakeHost host{runtime.executor()};
  FakeAuth auth{runtime.executor()};
  RigStorage store;
  FakeCredentialStore credentials;
  core::PracticeKeys keys{credentials, store};
  core::HttpClient http{core::HttpClientOptions{2, std::chrono::milliseconds(3000), 1, std::chrono::seconds(5)}};
  core::PvsApiClient api;
  core::WorkstationProfile workstation;
  core::LaunchAtLogin* launchAtLogin = nullptr;  // set before create() to offer the switch
  std::shared_ptr<LoopRecorder> loops = std::make_shared<LoopRecorder>();
  std::unique_ptr<core::App> app;

  // The texts simulate_paste was called with, in order.
  std::vector<std::string> pasted() const;

 private:
  mutable std::mutex pasted_mutex_;
  std::vector<std::string> pasted_;
};

}  // namespace vx::test
