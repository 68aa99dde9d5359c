// The host loop (host/exec/host_loop.h) and a directory watcher served by it.
#include "host/exec/host_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "host/watcher/directory_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using Kind = WatchNotification::Kind;

TEST(HostLoop, RunHereRunsOnTheLoopAndHandsBackItsFailure) {
  HostLoop loop;
  std::thread::id ran_on;
  loop.run_here([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_NE(ran_on, std::this_thread::get_id());

  // On the loop itself it runs at once instead of waiting for itself.
  bool nested = false;
  loop.run_here([&] {
    EXPECT_TRUE(loop.on_loop_thread());
    loop.run_here([&] { nested = true; });
  });
  EXPECT_TRUE(nested);

  EXPECT_THROW(loop.run_here([] { throw std::runtime_error("kaputt"); }), std::runtime_error);
  // A handler that throws does not end the loop.
  asio::post(loop.context(), [] { throw std::runtime_error("im Handler"); });
  bool still_runs = false;
  loop.run_here([&] { still_runs = true; });
  EXPECT_TRUE(still_runs);

  loop.stop();
  bool after_stop = false;
  loop.run_here([&] { after_stop = true; });
  EXPECT_FALSE(after_stop);
  loop.stop();
}

// The watcher's handler runs on the loop; its rescans come from the loop's timer; stop() from
// another thread waits for a handler under way, and stop() from inside a handler ends the watch
// without waiting for itself.
TEST(HostLoop, ServesADirectoryWatcher) {
  HostLoop loop;
  std::atomic<bool> off_loop{false};
  std::atomic<bool> in_handler{false};
  std::atomic<bool> hold{false};
  test::WatchedDir w(
      [&](const WatchNotification& n) {
        if (!loop.on_loop_thread()) off_loop = true;
        if (n.kind == Kind::Created && n.paths.front().ends_with("langsam.gdt")) {
          in_handler = true;
          while (hold) std::this_thread::sleep_for(1ms);
          in_handler = false;
        }
      },
      [&](WatchHandler handler) { return create_directory_watcher(loop.context(), std::move(handler), 50ms); });
  ASSERT_EQ(w.start(), "");
  test::write_file(w.dir / "a.gdt", "x");
  EXPECT_TRUE(w.wait_for(Kind::ClosedAfterWrite, "a.gdt"));
  EXPECT_TRUE(w.seen.wait_until([](const auto& items) {
    return std::count_if(items.begin(), items.end(), [](const test::Seen& s) { return s.kind == Kind::RescanDue; }) >=
           2;
  }));
  EXPECT_FALSE(off_loop);

  hold = true;
  test::write_file(w.dir / "langsam.gdt", "x");
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !in_handler && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(in_handler);
  std::thread release([&] {
    std::this_thread::sleep_for(200ms);
    hold = false;
  });
  w.watcher->stop();
  EXPECT_FALSE(in_handler) << "stop() returned while the handler still ran";
  release.join();
  const auto seen = w.seen.items().size();
  test::write_file(w.dir / "danach.gdt", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(w.seen.items().size(), seen) << "a notification after stop()";

  // Stopped from its own handler.
  std::unique_ptr<DirectoryWatcher>* self = nullptr;
  std::atomic<int> calls{0};
  CreatedWatcher created = create_directory_watcher(loop.context(), [&](const WatchNotification&) {
    ++calls;
    (*self)->stop();
  });
  ASSERT_TRUE(created.watcher);
  self = &created.watcher;
  test::TempDir dir;
  ASSERT_EQ(created.watcher->watch(dir.path().string()), "");
  test::write_file(dir / "eins.gdt", "x");
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       calls == 0 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  test::write_file(dir / "zwei.gdt", "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(calls.load(), 1);
  created.watcher.reset();
}

}  // namespace
}  // namespace vx::host
