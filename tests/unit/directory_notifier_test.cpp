// The change notifier as every platform gives it (inotify on Linux, ReadDirectoryChangesW on
// Windows): one source, run on both. What only one platform's notifier reports (Linux's "closed
// after writing", its queue limit) is tested beside that notifier.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "host/watcher/directory_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WatchNotification::Kind;
using test::Seen;
using test::WatchedDir;

std::vector<Kind> kinds(const std::vector<Seen>& seen) {
  std::vector<Kind> out;
  for (const auto& s : seen) out.push_back(s.kind);
  return out;
}

// The directory as the notifier's error texts show it: in double quotes, quotes and backslashes
// escaped (a Windows path shows its separators doubled).
std::string quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool has(const std::vector<Kind>& list, Kind kind) { return std::find(list.begin(), list.end(), kind) != list.end(); }

// The ways a PVS hands over a file, each in the order it happens: every change is reported for
// the path it concerns, from the start of the watch on, and nothing below the directory is.
TEST(DirectoryNotifier, ReportsEveryWayAFileArrivesChangesAndGoes) {
  WatchedDir w;
  test::TempDir elsewhere;
  test::write_file(w.dir / "before.gdt", "old");
  test::write_file(w.dir / "x.tmp", "record");
  test::write_file(elsewhere / "in.gdt", "record");
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.start(), "");

  test::write_file(w.dir / "new.gdt", "record");  // created and written
  {
    std::ofstream in_place(w.dir / "before.gdt", std::ios::binary | std::ios::app);  // written in place
    in_place << " and more";
  }
  fs::rename(w.dir / "x.tmp", w.dir / "x.gdt");        // renamed within
  fs::rename(elsewhere / "in.gdt", w.dir / "in.gdt");  // moved in from elsewhere
  const std::string umlauts = "Ärzte-Übergabe ß.gdt";
  test::write_file(w.dir.path() / test::path_from_utf8(umlauts), "record");
  fs::remove(w.dir / "new.gdt");  // deleted
  fs::create_directory(w.dir / "sub");
  test::write_file(w.dir / "sub" / "deep.gdt", "x");  // inside a subdirectory: not this watch
  test::write_file(w.dir / "marker", "");
  ASSERT_TRUE(w.wait_for("marker"));
  std::this_thread::sleep_for(200ms);  // a notifier that reports a change twice has done so by now

  const std::vector<Kind> created = kinds(w.for_name("new.gdt"));
  ASSERT_GE(created.size(), 2u) << ::testing::PrintToString(w.for_name("new.gdt"));
  EXPECT_EQ(created.front(), Kind::Created);
  EXPECT_TRUE(has(created, Kind::Modified));
  EXPECT_EQ(created.back(), Kind::Removed);

  const std::vector<Kind> in_place = kinds(w.for_name("before.gdt"));
  ASSERT_FALSE(in_place.empty());
  for (Kind k : in_place) EXPECT_TRUE(k == Kind::Modified || k == Kind::ClosedAfterWrite) << static_cast<int>(k);

  EXPECT_EQ(kinds(w.for_name("x.tmp")), std::vector<Kind>{Kind::MovedOut});
  EXPECT_EQ(kinds(w.for_name("x.gdt")), std::vector<Kind>{Kind::MovedIn});

  // Linux names the move; Windows reports a file moved in from another directory as added.
  const std::vector<Kind> moved_in = kinds(w.for_name("in.gdt"));
  ASSERT_FALSE(moved_in.empty());
  EXPECT_TRUE(moved_in.front() == Kind::MovedIn || moved_in.front() == Kind::Created)
      << static_cast<int>(moved_in.front());

  const std::vector<Kind> named = kinds(w.for_name(umlauts));
  ASSERT_FALSE(named.empty()) << "the name with umlauts arrived other than as UTF-8";
  EXPECT_EQ(named.front(), Kind::Created);

  EXPECT_EQ(kinds(w.for_name("sub")).front(), Kind::Created);
  for (const auto& s : w.seen.items()) EXPECT_EQ(s.path.find("deep"), std::string::npos) << s;

  // In the order the changes were made (the first notification of each).
  std::vector<std::string> order;
  for (const auto& s : w.seen.items())
    if (std::find(order.begin(), order.end(), s.path) == order.end()) order.push_back(s.path);
  std::vector<std::string> expected = {w.path("new.gdt"), w.path("before.gdt"), w.path("x.tmp"), w.path("x.gdt"),
                                       w.path("in.gdt"),  w.path(umlauts),      w.path("sub"),   w.path("marker")};
  std::erase_if(order,
                [&](const std::string& p) { return std::find(expected.begin(), expected.end(), p) == expected.end(); });
  EXPECT_EQ(order, expected);
}

TEST(DirectoryNotifier, StopWaitsForABusyHandlerAndNothingArrivesAfterIt) {
  std::atomic<bool> in_handler{false}, handler_returned{false};
  std::atomic<int> after_stop{0};
  std::atomic<bool> stopped{false};
  WatchedDir w([&](const WatchNotification&) {
    if (stopped) ++after_stop;
    if (!in_handler.exchange(true)) {
      std::this_thread::sleep_for(300ms);
      handler_returned = true;
    }
  });
  ASSERT_EQ(w.start(), "");
  test::write_file(w.dir / "a.gdt", "x");
  for (auto until = std::chrono::steady_clock::now() + test::kWatchDeadline; !in_handler;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until);
    std::this_thread::sleep_for(1ms);
  }

  w.watcher->stop();
  stopped = true;
  EXPECT_TRUE(handler_returned);
  for (int i = 0; i < 20; ++i) test::write_file(w.dir / ("b" + std::to_string(i) + ".gdt"), "x");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(after_stop, 0);
  w.watcher->stop();  // a second stop is harmless
}

TEST(DirectoryNotifier, StopFromInsideTheHandlerDoesNotWaitForItself) {
  DirectoryWatcher* self = nullptr;
  std::atomic<bool> stop_returned{false};
  WatchedDir w([&](const WatchNotification&) {
    self->stop();
    stop_returned = true;
  });
  self = w.watcher.get();
  ASSERT_EQ(w.start(), "");
  test::write_file(w.dir / "a.gdt", "x");
  ASSERT_TRUE(w.seen.wait_until([&](const auto& items) { return !items.empty(); }));
  EXPECT_TRUE(stop_returned);
  w.watcher.reset();  // the owner's stop after that must not hang either
}

TEST(DirectoryNotifier, AFailingHandlerDoesNotEndTheWatch) {
  WatchedDir w([](const WatchNotification& n) {
    if (!n.paths.empty() && n.paths[0].ends_with("boom.gdt")) throw std::runtime_error("handler failed");
  });
  ASSERT_EQ(w.start(), "");
  test::write_file(w.dir / "boom.gdt", "x");
  test::write_file(w.dir / "after.gdt", "x");
  EXPECT_TRUE(w.wait_for("after.gdt"));
}

// Periodic rescans (for network shares) come whether or not anything changes, and a steady
// stream of changes does not hold them off.
TEST(DirectoryNotifier, RescansComeAtTheIntervalTheWatcherWasCreatedWith) {
  WatchedDir w({}, [](WatchHandler handler) { return create_directory_watcher(std::move(handler), 50ms); });
  ASSERT_EQ(w.start(), "");
  auto rescans = [&] {
    auto items = w.seen.items();
    return std::count_if(items.begin(), items.end(), [](const Seen& s) { return s.kind == Kind::RescanDue; });
  };
  ASSERT_TRUE(w.seen.wait_until([](const auto& items) {
    return std::count_if(items.begin(), items.end(), [](const Seen& s) { return s.kind == Kind::RescanDue; }) >= 2;
  }));
  const auto before = rescans();
  for (auto until = std::chrono::steady_clock::now() + 400ms; std::chrono::steady_clock::now() < until;)
    test::write_file(w.dir / "busy.gdt", "x");
  EXPECT_GE(rescans() - before, 2);
}

TEST(DirectoryNotifier, WatchFailuresGiveTheNotifiersText) {
  test::TempDir tmp;
  const std::string missing = test::utf8_path(tmp / "missing");
  const std::string below_missing = test::utf8_path(tmp / "missing" / "in");
  const std::string umlauts = test::utf8_path(tmp.path() / test::path_from_utf8("fehlt-Ä"));
  const std::string quoted_tmp = quoted(test::utf8_path(tmp.path()));
  const std::string with_nul = test::utf8_path(tmp.path()) + std::string("\0x", 2);
  struct Case {
    std::string directory;
    std::string error;
  };
  const std::vector<Case> cases = {
      {missing, "No path was found. about [" + quoted(missing) + "]"},
      {below_missing, "No path was found. about [" + quoted(below_missing) + "]"},
      {umlauts, "No path was found. about [" + quoted(umlauts) + "]"},
      {"", "No path was found. about [\"\"]"},
      {with_nul, "file name contained an unexpected NUL byte about [" + quoted_tmp.substr(0, quoted_tmp.size() - 1) +
                     "\\u{0}x\"]"},
  };
  for (const auto& c : cases) {
    CreatedWatcher created = create_directory_watcher([](const WatchNotification&) {});
    ASSERT_TRUE(created.watcher);
    EXPECT_EQ(created.watcher->watch(c.directory), c.error);
  }
  CreatedWatcher twice = create_directory_watcher([](const WatchNotification&) {});
  ASSERT_EQ(twice.watcher->watch(test::utf8_path(tmp.path())), "");
  EXPECT_EQ(twice.watcher->watch(test::utf8_path(tmp.path())),
            "This watcher already watches a directory. about [" + quoted(test::utf8_path(tmp.path())) + "]");
}

}  // namespace
}  // namespace vx::host
