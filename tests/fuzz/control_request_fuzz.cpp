// The control channel's request reading and answering: any bytes from a peer of the bridge's own
// user, in pieces of any size, read by the connection's reader and every request performed on a
// controller (an in-memory store and credential store, no hosted services, a host that refuses
// every command, and a practice backend that cannot be reached). Every line yields exactly one
// answer: the state or status document, {"ok":true}, or {"ok":false} with an error text; a line
// too long ends the reading; nothing crashes or throws. The controller lives across inputs, so
// sequences of actions (pairing, settings, sign-out, unpairing) meet every state.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "core/app/app_actions.h"
#include "core/app/app_controller.h"
#include "core/app/memory_storage.h"
#include "core/cloud/pvs_api.h"
#include "core/cloud/unconfigured_auth.h"
#include "core/crypto/credential_store.h"
#include "core/crypto/practice_key.h"
#include "core/ports/ports.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"
#include "core/runtime/manual_clock.h"
#include "host/control/control_request_reader.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using nlohmann::json;

class MemoryCredentials final : public vx::core::CredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void store(const std::string& name, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_[name] = secret;
  }
  void create(const std::string& name, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    items_.emplace(name, secret);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

// A host whose every call fails, as a host without the command would answer.
class RefusingHost final : public vx::core::HostFiles, public vx::core::DirectoryWatch, public vx::core::Paste {
 public:
  template <class T>
  using Answer = asio::awaitable<vx::core::Result<T>>;
  Answer<std::string> read_gdt_file(std::string, std::string) override { return refuse<std::string>("read_gdt_file"); }
  Answer<void> write_gdt_file(std::string, std::string, std::string) override { return refuse<void>("write_gdt_file"); }
  Answer<void> delete_gdt_file(std::string) override { return refuse<void>("delete_gdt_file"); }
  Answer<void> ensure_directory(std::string) override { return refuse<void>("ensure_directory"); }
  Answer<std::vector<std::uint8_t>> read_binary_file(std::string) override {
    return refuse<std::vector<std::uint8_t>>("read_binary_file");
  }
  Answer<std::optional<vx::core::FileStatus>> file_status(std::string) override {
    return refuse<std::optional<vx::core::FileStatus>>("file_status");
  }
  Answer<bool> delete_gdt_file_if_unchanged(std::string, vx::core::FileStatus) override {
    return refuse<bool>("delete_gdt_file_if_unchanged");
  }
  Answer<void> start_directory_watcher(std::string) override { return refuse<void>("start_directory_watcher"); }
  vx::core::Subscription on_gdt_file_created(std::function<void(const std::string&)>) override { return {}; }
  Answer<void> simulate_paste(std::optional<std::string>) override { return refuse<void>("simulate_paste"); }
  vx::core::Subscription on_trigger_paste_shortcut(std::function<void()>) override { return {}; }

 private:
  template <class T>
  static Answer<T> refuse(std::string command) {
    co_return vx::core::Result<T>::failure("command " + command + " not found");
  }
};

struct Controller {
  Controller() {
    // Port 9 (discard) on the loopback address: nobody listens, a pairing fails at once.
    setenv("VELANTRIX_API_URL", "http://127.0.0.1:9", 1);
    app = std::make_unique<vx::core::App>(
        runtime.executor(), vx::core::AppServices{store, keys, auth, api, {refusing, refusing, refusing}, clock},
        vx::core::WorkstationProfile{vx::core::Workstation::linux, "/nonexistent/home"}, vx::core::LoopUnits{});
    runtime.start();
    runtime.run_on_core([this] { app->start(); });
  }
  vx::core::CoreRuntime runtime;
  vx::core::ManualClock clock;
  vx::core::MemoryStorage store;
  MemoryCredentials credentials;
  vx::core::PracticeKeys keys{credentials, store};
  vx::core::UnconfiguredAuth auth{runtime.executor()};
  vx::core::HttpClient http{vx::core::HttpClientOptions{1, std::chrono::milliseconds(500), 1, std::chrono::seconds(2)}};
  vx::core::PvsApiClient api{http};
  RefusingHost refusing;
  std::unique_ptr<vx::core::App> app;
};

Controller& controller() {
  // Never destroyed: the runtime's thread would outlive the fuzzer's exit otherwise.
  static auto* instance = new Controller;
  return *instance;
}

void check_answer(const nlohmann::ordered_json& answer) {
  FUZZ_CHECK(answer.is_object(), "an answer is an object");
  if (answer.contains("ok")) {
    FUZZ_CHECK(answer["ok"].is_boolean(), "\"ok\" is true or false");
    if (answer["ok"] == false)
      FUZZ_CHECK(answer.contains("error") && answer["error"].is_string(), "a refusal says why");
  } else {
    // The state or the status document.
    FUZZ_CHECK(answer.contains("isPaired"), "a document without \"ok\" is the state or the status");
  }
  FUZZ_CHECK(!answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).empty(), "the answer can be sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Controller& c = controller();
  vx::fuzz::FuzzInput input(data, size);
  const std::size_t piece = 1 + input.byte() % 64;
  const std::string_view bytes = input.rest();

  vx::host::ControlRequestReader reader;
  std::size_t lines = 0, answers = 0;
  for (char b : bytes) lines += b == '\n';
  bool ended = false;
  for (std::size_t at = 0; at < bytes.size() && !ended; at += piece) {
    for (auto& item : reader.feed(bytes.substr(at, piece))) {
      ++answers;
      if (!item.request) {
        FUZZ_CHECK(!item.refusal.empty(), "a refused line has a text");
        continue;
      }
      // "subscribeLog" streams, and the channel serves it apart from the actions; "testPaste" only
      // waits 300 ms before its paste, which would slow every run down to a few per second.
      if (item.request->is_object()) {
        const json action = item.request->value("action", json());
        if (action == "subscribeLog" || action == "testPaste") continue;
      }
      check_answer(c.runtime.run_blocking(vx::core::performAction(*c.app, std::move(*item.request))));
    }
    ended = reader.ended();
  }
  // Every line had its answer (empty lines none); a line too long adds one and ends the reading.
  FUZZ_CHECK(answers <= lines + (ended ? 1 : 0), "no answer without a line");
  FUZZ_CHECK(ended || reader.feed("").empty(), "nothing is answered twice");
  return 0;
}
