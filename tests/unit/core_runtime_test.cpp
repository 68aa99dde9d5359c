#include "core/runtime/core_runtime.h"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>

#include "core/runtime/host_api.h"
#include "host/app/core_host_port.h"
#include "tests/support/fake_host.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// The real host side (command table + serial executor) behind the core's HostApi.
struct RealHostFixture {
  CoreRuntime runtime;
  host::CommandSurface surface;
  std::mutex mutex;
  std::vector<std::string> ran;  // commands in the order the host ran them
  std::thread::id host_thread;
  std::unique_ptr<host::SerialExecutor> executor = std::make_unique<host::SerialExecutor>();
  std::unique_ptr<host::CoreHostPort> port;
  std::unique_ptr<HostApi> api;

  RealHostFixture() {
    auto record = [this](std::string what) {
      std::lock_guard lock(mutex);
      ran.push_back(std::move(what));
      host_thread = std::this_thread::get_id();
    };
    surface.add("read_gdt_file", {{"path"}, {"encoding"}}, [record](const host::CommandArgs& a) {
      // The first call is slow: later calls must still wait for it.
      if (a.text("path") == "/in/1.gdt") std::this_thread::sleep_for(100ms);
      record("read " + a.text("path"));
      return host::CommandResult::success("text of " + a.text("path") + " in " + a.text("encoding"));
    });
    surface.add("delete_gdt_file", {{"path"}}, [record](const host::CommandArgs& a) {
      record("delete " + a.text("path"));
      return host::CommandResult::failure("No such file or directory (os error 2)");
    });
    port = std::make_unique<host::CoreHostPort>(surface, *executor);
    api = std::make_unique<HostApi>(*port, runtime.executor());
    runtime.start();
  }
  ~RealHostFixture() {
    executor.reset();  // answers still queued reach the core before it stops
    runtime.stop();
  }
};

TEST(CoreRuntime, HostCommandsRunInCallOrderAndResumeOnTheCoreThread) {
  RealHostFixture f;
  struct Outcome {
    std::string text;
    bool on_core = false;
  };
  std::vector<Outcome> outcomes(4);
  std::atomic<int> done{0};
  // Named, so the coroutines' captures outlive their frames.
  auto reader = [&](int i) -> asio::awaitable<void> {
    auto r = co_await f.api->read_gdt_file("/in/" + std::to_string(i + 1) + ".gdt", "IBM850");
    outcomes[i] = {r.ok() ? r.value() : "error " + r.error(), f.runtime.on_core_thread()};
    ++done;
  };
  auto deleter = [&]() -> asio::awaitable<void> {
    auto r = co_await f.api->delete_gdt_file("/in/gone.gdt");
    outcomes[3] = {r.ok() ? "ok" : "error " + r.error(), f.runtime.on_core_thread()};
    auto unknown = co_await f.api->call("no_such_command", nlohmann::json::object());
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.error, "command no_such_command not found");
    ++done;
  };
  for (int i = 0; i < 3; ++i) f.runtime.spawn(reader(i));
  f.runtime.spawn(deleter());
  for (int i = 0; i < 200 && done < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done, 4);

  EXPECT_EQ(f.ran, (std::vector<std::string>{"read /in/1.gdt", "read /in/2.gdt", "read /in/3.gdt", "delete /in/gone.gdt"}));
  EXPECT_NE(f.host_thread, std::this_thread::get_id());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcomes[i].text, "text of /in/" + std::to_string(i + 1) + ".gdt in IBM850");
    EXPECT_TRUE(outcomes[i].on_core);
  }
  EXPECT_EQ(outcomes[3].text, "error No such file or directory (os error 2)");
  EXPECT_TRUE(outcomes[3].on_core);
}

TEST(CoreRuntime, CoroutinesInterleaveOnlyWhereTheyAwait) {
  CoreRuntime runtime;
  test::FakeHost host;
  host.on("ensure_directory", [](const nlohmann::json&) { return HostReply::success(); });
  HostApi api(host, runtime.executor());
  std::vector<std::string> steps;  // touched only on the core thread, without a lock
  auto worker = [&](std::string name) -> asio::awaitable<void> {
    steps.push_back(name + "1");
    steps.push_back(name + "2");
    co_await api.ensure_directory("/tmp/" + name);
    steps.push_back(name + "3");
    co_await sleep_for(5ms);
    steps.push_back(name + "4");
  };
  runtime.spawn(worker("a"));
  runtime.spawn(worker("b"));
  runtime.start();
  for (int i = 0; i < 200 && steps.size() < 8; ++i) std::this_thread::sleep_for(10ms);
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_EQ(steps.size(), 8u);
  // Both start before either resumes, and the steps between two awaits stay together.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4), (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  auto pos = [&](const std::string& s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
  EXPECT_LT(pos("a3"), pos("a4"));
  EXPECT_LT(pos("b3"), pos("b4"));
}

TEST(CoreRuntime, CommandArgumentsAndResultsConvert) {
  CoreRuntime runtime;
  test::FakeHost host;
  host.on("read_binary_file", [](const nlohmann::json& args) {
    if (args.at("path") == "/bad") return HostReply::success(nlohmann::json::array({1, 256}));
    return HostReply::success(nlohmann::json::array({0, 127, 255}));
  });
  host.on("simulate_paste", [](const nlohmann::json&) { return HostReply::success(); });
  host.on("write_gdt_file", [](const nlohmann::json&) { return HostReply::success(); });
  HostApi api(host, runtime.executor());
  runtime.start();

  auto bytes = runtime.run_blocking(api.read_binary_file("/a.pdf"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{0, 127, 255}));
  EXPECT_FALSE(runtime.run_blocking(api.read_binary_file("/bad")).ok());
  EXPECT_TRUE(runtime.run_blocking(api.simulate_paste(std::nullopt)).ok());
  EXPECT_TRUE(runtime.run_blocking(api.simulate_paste("Befund")).ok());
  EXPECT_TRUE(runtime.run_blocking(api.write_gdt_file("/out/a.gdt", "x", "UTF-8")).ok());

  auto calls = host.calls();
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[2].args, nlohmann::json::object());  // no text: the key is absent
  EXPECT_EQ(calls[3].args, (nlohmann::json{{"text", "Befund"}}));
  EXPECT_EQ(calls[4].args, (nlohmann::json{{"path", "/out/a.gdt"}, {"content", "x"}, {"encoding", "UTF-8"}}));
}

TEST(CoreRuntime, EventsReachListenersOnTheCoreThreadAndAreLostWithoutOne) {
  CoreRuntime runtime;
  test::FakeHost host;
  HostApi api(host, runtime.executor());
  runtime.start();
  std::vector<std::string> seen;
  bool all_on_core = true;

  // Raised before anybody listens: lost, not queued for a later listener.
  api.events().deliver(kGdtFileCreatedEvent, "/in/early.gdt");
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());

  EventSubscription sub = runtime.run_blocking([&]() -> asio::awaitable<EventSubscription> {
    co_return api.events().listen(kGdtFileCreatedEvent, [&](const nlohmann::json& payload) {
      all_on_core = all_on_core && runtime.on_core_thread();
      seen.push_back(payload.get<std::string>());
    });
  }());
  std::thread raiser([&] {
    api.events().deliver(kGdtFileCreatedEvent, "/in/a.gdt");
    api.events().deliver(kTriggerPasteShortcutEvent, nullptr);  // nobody listens to this one
    api.events().deliver(kGdtFileCreatedEvent, "/in/b.gdt");
  });
  raiser.join();
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    sub.reset();
    co_return;
  }());
  api.events().deliver(kGdtFileCreatedEvent, "/in/late.gdt");
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());

  EXPECT_EQ(seen, (std::vector<std::string>{"/in/a.gdt", "/in/b.gdt"}));
  EXPECT_TRUE(all_on_core);
}

TEST(CoreRuntime, AnExceptionInATaskDoesNotEndTheCoreThread) {
  CoreRuntime runtime;
  runtime.start();
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  }(), "test task");
  EXPECT_EQ(runtime.run_blocking([]() -> asio::awaitable<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace vx::core
