/*
 * Checks how CoreRuntime runs coroutines on its own core thread. Host work is queued through
 * on_host_executor onto one SerialExecutor, runs there in call order on another thread, and its
 * result or thrown error resumes the caller on the core thread. Coroutines spawned before start()
 * interleave only at co_await. The files port and the command dispatcher give the same values and
 * error texts for the same file. HostSignal events reach live listeners on the core thread, and a
 * task that throws leaves the runtime running. Each test starts the runtime before using it, and
 * the fixture ends the executor before stopping the runtime.
 */
#include "core/runtime/core_runtime.h"

#include <gtest/gtest.h>

#include <asio/use_awaitable.hpp>
#include <atomic>
#include <mutex>

#include "core/ports/host_signal.h"
#include "host/app/host_ports.h"
#include "host/app/on_host_executor.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// The host side of every port: work queued on the host's serial executor, the caller resumed on
// the core thread.
struct RealHostFixture {
  CoreRuntime runtime;
  std::mutex mutex;
  std::vector<std::string> ran;  // work in the order the host ran it
  // Thread of the most recent recorded work, written under the mutex; the test checks that it
  // differs from the test's own thread.
  std::thread::id host_thread;
  // Held by pointer so the destructor can end the executor explicitly, before runtime.stop(),
  // rather than in member order.
  std::unique_ptr<host::SerialExecutor> executor = std::make_unique<host::SerialExecutor>();

  RealHostFixture() { runtime.start(); }
  ~RealHostFixture() {
    executor.reset();  // answers still queued reach the core before it stops
    runtime.stop();
  }
  void record(std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
    host_thread = std::this_thread::get_id();
  }
  asio::awaitable<Result<std::string>> read(std::string path, std::string encoding) {
    // The lambda captures path and encoding by value, so the queued work holds its own copies when
    // the executor runs it.
    return host::on_host_executor<std::string>(*executor, "read_gdt_file", [this, path, encoding] {
      // The first call is slow: later calls must still wait for it.
      if (path == "/in/1.gdt") std::this_thread::sleep_for(100ms);
      record("read " + path);
      return Result<std::string>::success("text of " + path + " in " + encoding);
    });
  }
  asio::awaitable<Result<void>> remove(std::string path) {
    return host::on_host_executor<void>(*executor, "delete_gdt_file", [this, path] {
      record("delete " + path);
      // Always fails, so the test sees how a host failure text reaches the caller.
      return Result<void>::failure("No such file or directory (os error 2)");
    });
  }
  asio::awaitable<Result<void>> fail(std::string name) {
    // Throws instead of returning a Result; the test expects the thrown message "kaputt" as the
    // error text.
    return host::on_host_executor<void>(*executor, name, []() -> Result<void> { throw std::runtime_error("kaputt"); });
  }
};

TEST(CoreRuntime, HostCommandsRunInCallOrderAndResumeOnTheCoreThread) {
  RealHostFixture f;
  struct Outcome {
    std::string text;
    bool on_core = false;
  };
  // Slots 0 to 2 are the three readers, slot 3 the deleter; each coroutine writes only its own
  // slot.
  std::vector<Outcome> outcomes(4);
  std::atomic<int> done{0};
  // Named, so the coroutines' captures outlive their frames.
  auto reader = [&](int i) -> asio::awaitable<void> {
    auto r = co_await f.read("/in/" + std::to_string(i + 1) + ".gdt", "IBM850");
    outcomes[i] = {r.ok() ? r.value() : "error " + r.error(), f.runtime.on_core_thread()};
    ++done;
  };
  auto deleter = [&]() -> asio::awaitable<void> {
    auto r = co_await f.remove("/in/gone.gdt");
    outcomes[3] = {r.ok() ? "ok" : "error " + r.error(), f.runtime.on_core_thread()};
    // What the host's work throws reaches the caller as its error text.
    auto thrown = co_await f.fail("write_gdt_file");
    EXPECT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error(), "kaputt");
    ++done;
  };
  // Calls are made in the order 1.gdt, 2.gdt, 3.gdt, then the delete. Although 1.gdt sleeps 100
  // ms, the recorded order below must match the call order.
  for (int i = 0; i < 3; ++i) f.runtime.spawn(reader(i));
  f.runtime.spawn(deleter());
  // Polls for at most 200 × 10 ms, about two seconds, before the assertion.
  for (int i = 0; i < 200 && done < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(done, 4);

  EXPECT_EQ(f.ran,
            (std::vector<std::string>{"read /in/1.gdt", "read /in/2.gdt", "read /in/3.gdt", "delete /in/gone.gdt"}));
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
  test::FakeHost host{runtime.executor()};
  host.script([](test::FakeHost::Handlers& answer) {
    answer.ensure_directory = [](const std::string&) { return Result<void>::success(); };
  });
  std::vector<std::string> steps;  // touched only on the core thread, without a lock
  auto worker = [&](std::string name) -> asio::awaitable<void> {
    steps.push_back(name + "1");
    steps.push_back(name + "2");
    co_await host.ensure_directory("/tmp/" + name);
    steps.push_back(name + "3");
    co_await sleep_for(5ms);
    steps.push_back(name + "4");
  };
  runtime.spawn(worker("a"));
  runtime.spawn(worker("b"));
  // Both workers are spawned before start(), so both are queued before the core thread runs either
  // one.
  runtime.start();
  for (int i = 0; i < 200 && steps.size() < 8; ++i) std::this_thread::sleep_for(10ms);
  // An empty coroutine run to its end on the core thread, used here and below as a barrier before
  // the test thread reads what the core thread wrote.
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());
  ASSERT_EQ(steps.size(), 8u);
  // Both start before either resumes, and the steps between two awaits stay together.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + 4),
            (std::vector<std::string>{"a1", "a2", "b1", "b2"}));
  // Index of the first match, or steps.size() when absent.
  auto pos = [&](const std::string& s) { return std::find(steps.begin(), steps.end(), s) - steps.begin(); };
  EXPECT_LT(pos("a3"), pos("a4"));
  EXPECT_LT(pos("b3"), pos("b4"));
}

// The core's file port and the page's file commands do the same work and answer alike; bytes
// reach the core as they are.
TEST(CoreRuntime, TheFilePortAnswersAsThePagesCommands) {
  test::TempDir dir;
  const std::string file = (dir / "a.gdt").string();
  const std::string missing = (dir / "none.gdt").string();
  // The length 3 is required because the first byte is NUL, which would end a string built from
  // the bare literal.
  test::write_file(dir / "all.bin", std::string("\x00\x7f\xff", 3));
  CoreRuntime runtime;
  host::HostPorts host(runtime.executor());
  runtime.start();
  HostFiles& files = host.ports().files;

  // Written as IBM850 and read back with the same encoding, the UTF-8 text with Ä must come back
  // unchanged.
  ASSERT_TRUE(runtime.run_blocking(files.write_gdt_file(file, "8000 \u00c4rztin", "IBM850")).ok());
  auto text = runtime.run_blocking(files.read_gdt_file(file, "IBM850"));
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(text.value(), "8000 \u00c4rztin");
  // The command's value is JSON, so the port's text is wrapped in Json before comparing.
  EXPECT_EQ(host::Json(text.value()),
            host.commands().dispatch("read_gdt_file", {{"path", file}, {"encoding", "IBM850"}}).value());
  auto bytes = runtime.run_blocking(files.read_binary_file((dir / "all.bin").string()));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes.value(), (std::vector<std::uint8_t>{0, 127, 255}));

  auto gone = runtime.run_blocking(files.read_gdt_file(missing, "IBM850"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
  // Port and command must give the same error text for a missing file, not just both fail.
  EXPECT_EQ(gone.error(),
            host.commands().dispatch("read_gdt_file", {{"path", missing}, {"encoding", "IBM850"}}).error());
  EXPECT_EQ(runtime.run_blocking(files.delete_gdt_file(missing)).error(),
            host.commands().dispatch("delete_gdt_file", {{"path", missing}}).error());
  runtime.stop();
}

TEST(CoreRuntime, EventsReachListenersOnTheCoreThreadAndAreLostWithoutOne) {
  CoreRuntime runtime;
  HostSignal<std::string> created(runtime.executor());
  HostSignal<> pressed(runtime.executor());
  runtime.start();
  std::vector<std::string> seen;
  bool all_on_core = true;

  // Raised before anybody listens: lost, not queued for a later listener.
  created.raise("/in/early.gdt");
  // Barrier: any delivery of the early raise has happened before listen is called.
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());

  // listen runs inside a coroutine on the core thread; the Subscription it returns keeps the
  // listener active until reset.
  Subscription sub = runtime.run_blocking([&]() -> asio::awaitable<Subscription> {
    co_return created.listen([&](const std::string& path) {
      all_on_core = all_on_core && runtime.on_core_thread();
      seen.push_back(path);
    });
  }());
  // Raised from a thread other than the core thread; the listener must still run on the core
  // thread (all_on_core).
  std::thread raiser([&] {
    created.raise("/in/a.gdt");
    pressed.raise();  // nobody listens to this one
    created.raise("/in/b.gdt");
  });
  raiser.join();
  // Barrier so both deliveries are done before the subscription is reset.
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    // Reset on the core thread; from then on the listener is gone, so late.gdt is not seen.
    sub.reset();
    co_return;
  }());
  created.raise("/in/late.gdt");
  runtime.run_blocking([]() -> asio::awaitable<void> { co_return; }());

  EXPECT_EQ(seen, (std::vector<std::string>{"/in/a.gdt", "/in/b.gdt"}));
  EXPECT_TRUE(all_on_core);
}

TEST(CoreRuntime, AnExceptionInATaskDoesNotEndTheCoreThread) {
  CoreRuntime runtime;
  runtime.start();
  runtime.spawn(
      []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        co_return;
      }(),
      "test task");
  // The core thread still runs work spawned after the throwing task, returning 7.
  EXPECT_EQ(runtime.run_blocking([]() -> asio::awaitable<int> { co_return 7; }()), 7);
}

}  // namespace
}  // namespace vx::core
