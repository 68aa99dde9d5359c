/*
 * Checks ClockTimer, an asio-style timer driven by a Clock, against a ManualClock whose time moves
 * only when the test advances it, and checks sleep_for against the system clock. The ManualTimers
 * fixture starts a CoreRuntime and creates, arms and waits its timers on the core thread through
 * onCore. Each ending is recorded as a string under a mutex, because completions run on the core
 * thread while the test thread reads them. ended() first makes an empty round trip through the
 * core thread, then takes and clears the list.
 */
#include "core/runtime/clock_timer.h"

#include <gtest/gtest.h>

#include <asio/error.hpp>
#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/core_runtime.h"
#include "core/runtime/manual_clock.h"
#include "tests/support/core_thread.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// Timers on a manual clock, each reporting how its wait ended and the clock's time then.
struct ManualTimers : testing::Test {
  ManualTimers() { runtime.start(); }
  // The timers are cleared on the core thread, the only thread that touches the list, before the
  // runtime stops.
  ~ManualTimers() override {
    test::on_core(runtime, [this] { timers.clear(); });
    runtime.stop();
  }

  void onCore(const std::function<void()>& work) { test::on_core(runtime, work); }
  // A new timer armed `after` from now, waiting; its ending is recorded under `name`.
  ClockTimer& arm(const std::string& name, std::chrono::milliseconds after) {
    // Timers go into a std::list, which keeps references stable when more are added or one is
    // popped, so the returned ClockTimer& stays valid.
    ClockTimer* timer = nullptr;
    onCore([&] {
      timer = &timers.emplace_back(clock, runtime.executor());
      timer->expires_after(after);
      wait(*timer, name);
    });
    return *timer;
  }
  void wait(ClockTimer& timer, const std::string& name) {
    timer.async_wait([this, name](std::error_code error) { record(name, error); });
  }
  void record(const std::string& name, std::error_code error) {
    std::lock_guard lock(mutex);
    // An ending reads as the name plus " aborted" for operation_aborted, " failed" for any other
    // error, or " at <ms>" on success; for example, timer "a" firing when the clock shows 100 ms
    // gives "a at 100".
    endings.push_back(name +
                      (error == asio::error::operation_aborted ? " aborted"
                       : error                                 ? " failed"
                                                               : " at ") +
                      (error ? "" : std::to_string(elapsed().count())));
  }
  std::chrono::milliseconds elapsed() const {
    // The time is measured from the manual clock's epoch, so each fixture starts at 0 ms and only
    // advance() moves it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now().time_since_epoch());
  }
  std::vector<std::string> ended() {
    // The empty task makes a round trip through the core thread before the list is read, so
    // endings the core produced earlier are already recorded.
    onCore([] {});
    std::lock_guard lock(mutex);
    return std::exchange(endings, {});
  }

  ManualClock clock;
  CoreRuntime runtime;
  std::list<ClockTimer> timers;  // core thread only
  std::mutex mutex;
  std::vector<std::string> endings;
};

TEST_F(ManualTimers, FireOnlyWhenTheClockPassesTheirDeadlineInDeadlineOrder) {
  arm("c", 300ms);
  arm("a", 100ms);
  arm("b", 100ms);  // same deadline: in the order armed
  // 99 ms is one short of the earliest deadline, so nothing may end yet.
  clock.advance(99ms);
  EXPECT_TRUE(ended().empty());
  clock.advance(1ms);
  EXPECT_EQ(ended(), (std::vector<std::string>{"a at 100", "b at 100"}));
  clock.advance(1s);
  // One advance of 1 s takes the clock from 100 to 1100 ms, yet c reports 300: while it fires, the
  // clock stands at its deadline, not at the target.
  EXPECT_EQ(ended(), std::vector<std::string>{"c at 300"}) << "the time stands at the deadline while it fires";
  EXPECT_EQ(elapsed(), 1100ms);
  // Every fired timer has left the manual clock's queue.
  EXPECT_EQ(clock.pending_timers(), 0u);
}

TEST_F(ManualTimers, ATimerArmedByAFiringWithinTheSpanFiresInTurn) {
  // A heartbeat-like chain: each firing arms the next 100 ms later.
  int beats = 0;
  // Each firing re-arms 100 ms after the clock's time at that moment, which is the deadline just
  // reached, so the beats land exactly at 100, 200, 300 and 400.
  std::function<void(ClockTimer&)> chain = [&](ClockTimer& timer) {
    timer.async_wait([&](std::error_code error) {
      if (error) return;
      record("beat", {});
      if (++beats < 4) {
        timer.expires_after(100ms);
        chain(timer);
      }
    });
  };
  onCore([&] {
    ClockTimer& timer = timers.emplace_back(clock, runtime.executor());
    timer.expires_after(100ms);
    chain(timer);
  });
  // A single advance of 350 ms runs three beats, because each new deadline falls inside the span;
  // the fourth, at 400, has to wait.
  clock.advance(350ms);
  EXPECT_EQ(ended(), (std::vector<std::string>{"beat at 100", "beat at 200", "beat at 300"}));
  // This reaches 400, and ++beats reaches 4, so no fifth wait is armed.
  clock.advance(50ms);
  EXPECT_EQ(ended(), std::vector<std::string>{"beat at 400"});
}

TEST_F(ManualTimers, CancelRearmAndDestroyEndWaitsAsAsioTimersDo) {
  ClockTimer& cancelled = arm("cancelled", 100ms);
  ClockTimer& rearmed = arm("rearmed", 100ms);
  arm("destroyed", 100ms);
  // Inside one core task, cancel, re-arming with expires_after and destroying the last timer each
  // end the pending wait with operation_aborted.
  onCore([&] {
    cancelled.cancel();
    rearmed.expires_after(200ms);
    wait(rearmed, "rearmed again");
    // pop_back destroys "destroyed", the timer armed last.
    timers.pop_back();
  });
  EXPECT_EQ(ended(), (std::vector<std::string>{"cancelled aborted", "rearmed aborted", "destroyed aborted"}));
  // A cancel ends the waits, not the arming: a new wait still ends at the deadline.
  onCore([&] { wait(cancelled, "waited again"); });
  // "waited again" ends on cancelled's original 100 ms deadline, which the cancel left armed.
  clock.advance(100ms);
  EXPECT_EQ(ended(), std::vector<std::string>{"waited again at 100"});
  clock.advance(100ms);
  EXPECT_EQ(ended(), std::vector<std::string>{"rearmed again at 200"});
  EXPECT_EQ(clock.pending_timers(), 0u);

  // Waits on a deadline already reached end at once.
  onCore([&] {
    wait(rearmed, "after firing");
    // After firing, rearmed's deadline is already past, and expires_at now sets one that is due,
    // so both waits end at once at 200.
    rearmed.expires_at(clock.steady_now());
    wait(rearmed, "deadline now");
  });
  EXPECT_EQ(ended(), (std::vector<std::string>{"after firing at 200", "deadline now at 200"}));
}

TEST_F(ManualTimers, SleepForWaitsOnTheClock) {
  std::atomic<bool> woke = false;
  runtime.spawn(
      [](const Clock& clock, std::atomic<bool>& woke) -> asio::awaitable<void> {
        // The coroutine resumes only after the manual clock has moved a full 5 s.
        co_await sleep_for(clock, 5s);
        woke = true;
      }(clock, woke),
      "sleeper");
  // The empty round trip lets the spawned coroutine start and arm its wait before the clock moves.
  onCore([] {});
  clock.advance(4999ms);
  EXPECT_FALSE(woke);
  clock.advance(1ms);
  EXPECT_TRUE(woke);
}

// The machine's clock keeps no timers: the operating system's timer waits, in real time.
TEST(SystemClockTimers, WaitInRealTime) {
  CoreRuntime runtime;
  runtime.start();
  auto started = std::chrono::steady_clock::now();
  // With the system clock the wait is real, so at least 50 ms pass on std::chrono::steady_clock.
  runtime.run_blocking([]() -> asio::awaitable<void> { co_await sleep_for(system_clock(), 50ms); }());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  // schedule answers false on the system clock because it keeps no queue of its own.
  EXPECT_FALSE(system_clock().schedule(system_clock().steady_now() + 1s, [] {}));
}

}  // namespace
}  // namespace vx::core
