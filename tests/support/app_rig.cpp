/*
 * Wires core::App to fakes for a test. The constructor scripts the fake host so that directory
 * creation succeeds and each paste is recorded under a mutex, then starts the core runtime.
 * create() builds the controller from the rig's services, and start() also starts it on the core
 * thread and waits until sign-in has stopped loading. The destructor stops the runtime before it
 * releases the controller.
 */
#include "tests/support/app_rig.h"

#include <thread>

namespace vx::test {

AppRig::AppRig(std::string apiBase, core::WorkstationProfile workstation)
    : api(http, std::move(apiBase)), workstation(std::move(workstation)) {
  host.script([this](FakeHost::Handlers& answer) {
    answer.ensure_directory = [](const std::string&) { return core::Result<void>::success(); };
    answer.simulate_paste = [this](const std::optional<std::string>& text) {
      std::lock_guard lock(pasted_mutex_);
      // A paste without text is recorded as an empty string.
      pasted_.push_back(text.value_or(""));
      return core::Result<void>::success();
    };
  });
  runtime.start();
}

AppRig::~AppRig() {
  // Nothing of the controller runs any more once the core thread has ended; then it can go.
  runtime.stop();
  app.reset();
}

core::App& AppRig::create() {
  app = std::make_unique<core::App>(runtime.executor(),
                                    core::AppServices{store, keys, auth, api, host.ports(), clock, launchAtLogin},
                                    workstation, loops->units());
  return *app;
}

core::App& AppRig::start() {
  if (!app) create();
  onCore([this] { app->start(); });
  waitUntil([](core::App& a) { return !a.state().authLoading; });
  return *app;
}

nlohmann::ordered_json AppRig::state() {
  return onCore([this] { return app->stateDocument(); });
}

std::vector<std::string> AppRig::logTexts() {
  return onCore([this] {
    std::vector<std::string> texts;
    // Inserting each entry at the front reverses the order of log().entries().
    for (const auto& entry : app->log().entries()) texts.insert(texts.begin(), entry.text);
    return texts;
  });
}

bool AppRig::waitUntil(const std::function<bool(core::App&)>& condition, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // The condition is checked before the deadline is, so one that already holds returns true even
    // with a zero deadline; between checks the loop sleeps 10 ms.
    if (onCore([&] { return condition(*app); })) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::string> AppRig::pasted() const {
  std::lock_guard lock(pasted_mutex_);
  return pasted_;
}

std::vector<std::string> AppRig::hostPaths(const std::string& command) const {
  std::vector<std::string> paths;
  for (const auto& call : host.calls())
    if (call.command == command) paths.push_back(call.args.empty() ? "" : call.args.front());
  return paths;
}

}  // namespace vx::test
