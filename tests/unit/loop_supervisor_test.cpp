/*
 * Tests LoopSupervisor by checking which of the three loops (watcher, session feed, heartbeat) it
 * stops and starts when apply receives a changed LoopInputs. The supervisor gets its units from a
 * LoopRecorder, which logs each start and stop and keeps the inputs each running instance was
 * started with. restartsAfter clears that log, applies the new inputs and counts restarts per
 * loop. The tests cover which inputs restart which loops, that untouched loops keep their old
 * inputs, the pairing, practice and user conditions, a unit calling apply while it starts, and a
 * supervisor that is destroyed or has a missing unit.
 */
#include "core/app/loop_supervisor.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/loop_recorder.h"

namespace vx::core {
namespace {

using test::LoopRecorder;
constexpr BridgeLoop W = BridgeLoop::watcher, F = BridgeLoop::sessionFeed, H = BridgeLoop::heartbeat;

// Baseline inputs with every field filled, so that all three loops run; each test derives its
// changes from this.
LoopInputs pairedInputs() {
  LoopInputs in;
  in.isPaired = true;
  in.practiceId = "praxis-1";
  in.userId = "user-1";
  in.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  in.gdtInDir = "/srv/gdt/in";
  in.gdtOutDir = "/srv/gdt/out";
  in.gdtEncoding = "IBM850";
  in.senderId = "VELANT";
  in.receiverId = "TOMEDO";
  return in;
}

struct SupervisorTest : testing::Test {
  std::shared_ptr<LoopRecorder> recorder = std::make_shared<LoopRecorder>();
  // Members are initialized in declaration order, so recorder already exists when its units are
  // handed to the supervisor.
  LoopSupervisor supervisor{recorder->units(), LoopCallbacks{}};

  // Restarts (stop + start) per loop caused by one apply.
  std::map<BridgeLoop, int> restartsAfter(const LoopInputs& next) {
    recorder->clear();
    supervisor.apply(next);
    std::map<BridgeLoop, int> restarts;
    for (BridgeLoop loop : {W, F, H}) {
      // A loop that was stopped and not started again would fail this check, so restartsAfter is
      // only meaningful once all loops are already running.
      EXPECT_EQ(recorder->stops(loop), recorder->starts(loop)) << "a restart is a stop and a start";
      // Loops that did not start are left out, so an expected map lists only restarted loops; for
      // example, changing the inbound directory must give exactly {{W, 1}}.
      if (recorder->starts(loop)) restarts[loop] = recorder->starts(loop);
    }
    return restarts;
  }
};

TEST_F(SupervisorTest, EachLoopRestartsExactlyOnItsRestartInputs) {
  struct Case {
    const char* change;
    std::function<void(LoopInputs&)> edit;
    std::map<BridgeLoop, int> restarts;
  };
  // Each edit is applied on top of the previous case's result, so order matters: "another user"
  // changes uid-1 (set by "sign-in reported") to uid-2, and "sign-out reported" then removes
  // uid-2.
  const std::vector<Case> cases = {
      {"nothing", [](LoopInputs&) {}, {}},
      {"inbound directory", [](LoopInputs& in) { in.gdtInDir = "/srv/other/in"; }, {{W, 1}}},
      {"export directory", [](LoopInputs& in) { in.gdtOutDir = "/srv/other/out"; }, {{F, 1}}},
      {"character set", [](LoopInputs& in) { in.gdtEncoding = "UTF-8"; }, {{W, 1}, {F, 1}}},
      {"receiver id", [](LoopInputs& in) { in.receiverId = "T2MED"; }, {{W, 1}, {F, 1}}},
      {"sender id", [](LoopInputs& in) { in.senderId = "VX2"; }, {{F, 1}}},
      {"installation id", [](LoopInputs& in) { in.deviceId = "7c9e6679-7425-40de-944b-e07fc1f90ae7"; }, {{H, 1}}},
      {"sign-in reported", [](LoopInputs& in) { in.user = CloudUser{"uid-1", "praxis@example.org"}; }, {{W, 1}, {F, 1}, {H, 1}}},
      {"another user", [](LoopInputs& in) { in.user = CloudUser{"uid-2", std::nullopt}; }, {{W, 1}, {F, 1}, {H, 1}}},
      {"sign-out reported", [](LoopInputs& in) { in.user.reset(); }, {{W, 1}, {F, 1}, {H, 1}}},
      {"practice id", [](LoopInputs& in) { in.practiceId = "praxis-2"; }, {{W, 1}, {F, 1}, {H, 1}}},
      {"user id", [](LoopInputs& in) { in.userId = "user-2"; }, {{W, 1}, {F, 1}}},
  };
  LoopInputs current = pairedInputs();
  // The first apply starts all three loops; the assert makes sure later counts measure restarts
  // and not first starts.
  supervisor.apply(current);
  for (BridgeLoop loop : {W, F, H}) ASSERT_TRUE(supervisor.running(loop));
  for (const auto& c : cases) {
    LoopInputs next = current;
    c.edit(next);
    EXPECT_EQ(restartsAfter(next), c.restarts) << c.change;
    current = next;
  }
}

TEST_F(SupervisorTest, ARunningInstanceKeepsTheInputsItWasStartedWith) {
  LoopInputs first = pairedInputs();
  supervisor.apply(first);
  LoopInputs next = first;
  next.gdtInDir = "/srv/neu/in";
  // Per the table above, an inbound directory change restarts only the watcher, so only its
  // instance should see the new directory.
  supervisor.apply(next);
  EXPECT_EQ(recorder->runningWith(W)->gdtInDir, "/srv/neu/in");
  EXPECT_EQ(recorder->runningWith(H)->gdtInDir, "/srv/gdt/in") << "heartbeat not restarted, old inputs kept";
  EXPECT_EQ(recorder->runningWith(F)->gdtInDir, "/srv/gdt/in");
}

TEST_F(SupervisorTest, NothingRunsWhileUnpairedAndTheHeartbeatNeedsNoUserId) {
  LoopInputs unpaired = pairedInputs();
  unpaired.isPaired = false;
  // While unpaired, not even a stop is recorded.
  supervisor.apply(unpaired);
  EXPECT_TRUE(recorder->events().empty());

  // Settings and sign-in change while unpaired: still nothing.
  unpaired.gdtInDir = "/x";
  unpaired.user = CloudUser{"uid-1", std::nullopt};
  supervisor.apply(unpaired);
  EXPECT_TRUE(recorder->events().empty());

  LoopInputs noUser = pairedInputs();
  noUser.userId.clear();
  // An empty user id stops the watcher and session feed but leaves the heartbeat running, which
  // matches "user id" restarting only those two.
  supervisor.apply(noUser);
  EXPECT_FALSE(supervisor.running(W));
  EXPECT_FALSE(supervisor.running(F));
  EXPECT_TRUE(supervisor.running(H));

  LoopInputs noPractice = pairedInputs();
  noPractice.practiceId.clear();
  // An empty practice id keeps all three loops down.
  supervisor.apply(noPractice);
  for (BridgeLoop loop : {W, F, H}) EXPECT_FALSE(supervisor.running(loop));

  supervisor.apply(pairedInputs());
  // This asks the recorder rather than the supervisor, so it confirms the units really run again.
  for (BridgeLoop loop : {W, F, H}) EXPECT_TRUE(recorder->running(loop));

  // Unpairing stops all three; nothing starts again until paired.
  recorder->clear();
  LoopInputs unpairedAgain = pairedInputs();
  unpairedAgain.isPaired = false;
  unpairedAgain.practiceId.clear();
  unpairedAgain.userId.clear();
  // Each loop is stopped exactly once and none is started, even though practice and user are also
  // cleared in the same apply.
  supervisor.apply(unpairedAgain);
  for (BridgeLoop loop : {W, F, H}) {
    EXPECT_EQ(recorder->stops(loop), 1);
    EXPECT_EQ(recorder->starts(loop), 0);
    EXPECT_FALSE(supervisor.running(loop));
  }
}

TEST_F(SupervisorTest, AUnitReportingBackWhileStartingIsHandledAfterTheRound) {
  // A unit that logs while it starts makes the controller apply its (unchanged) state again.
  LoopInputs inputs = pairedInputs();
  int nested = 0;
  // Each unit's start calls apply again with the same inputs from inside the first apply.
  recorder->onStart = [&](BridgeLoop, const LoopCallbacks&) {
    ++nested;
    supervisor.apply(inputs);
  };
  supervisor.apply(inputs);
  // One nested call per loop start; a single start and no stop per loop show that the nested
  // applies caused no extra start or restart.
  EXPECT_EQ(nested, 3);
  for (BridgeLoop loop : {W, F, H}) {
    EXPECT_EQ(recorder->starts(loop), 1);
    EXPECT_EQ(recorder->stops(loop), 0);
  }
  // The hook captures this test's locals by reference, so it is cleared before they go out of
  // scope.
  recorder->onStart = nullptr;
}

TEST(LoopSupervisor, StopsWhatRunsWhenItEndsAndSkipsMissingUnits) {
  auto recorder = std::make_shared<LoopRecorder>();
  {
    LoopUnits units = recorder->units();
    // Without a session feed unit, that loop can never run, and the other two must still start.
    units.sessionFeed.reset();
    LoopSupervisor supervisor(std::move(units), LoopCallbacks{});
    supervisor.apply(pairedInputs());
    EXPECT_FALSE(supervisor.running(F));
    EXPECT_EQ(recorder->starts(W), 1);
  }
  // Leaving the scope destroys the supervisor, which must stop both running loops once and never
  // touch the missing feed.
  EXPECT_EQ(recorder->stops(W), 1);
  EXPECT_EQ(recorder->stops(H), 1);
  EXPECT_EQ(recorder->starts(F), 0);
}

}  // namespace
}  // namespace vx::core
