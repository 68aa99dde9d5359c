#include "host/watcher/directory_watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

#include "host/app/host_state.h"
#include "host/commands/gdt_file_reporter.h"
#include "host/commands/host_commands.h"
#include "host/commands/watcher_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = WatchNotification::Kind;

constexpr auto kDeadline = test::kWatchDeadline;
using test::Inbox;
using test::Seen;
using test::WatchedDir;

using test::ReportedPaths;

// Puts a finished file into `dir` with one rename from outside, so the watch sees exactly one
// change (moved in) for it.
class Dropper {
 public:
  fs::path drop(const fs::path& dir, const std::string& name, std::string_view content = "x") {
    fs::path staged = staging_ / name;
    test::write_file(staged, content);
    fs::rename(staged, dir / name);
    return dir / name;
  }

 private:
  test::TempDir staging_root_;
  fs::path staging_ = staging_root_.path();
};

std::vector<std::string> listing_order(const fs::path& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

// --- the notifier -------------------------------------------------------------------------

// What only inotify reports (the platform-free part is tests/unit/directory_notifier_test.cpp):
// "closed after writing", attribute changes apart from writes, a move in under its own kind.
TEST(InotifyWatcher, ReportsEachKindInotifyDistinguishes) {
  WatchedDir w;
  test::write_file(w.dir / "before.gdt", "old");
  ASSERT_EQ(w.start(), "");

  test::write_file(w.dir / "new.gdt", "record");  // created, modified, closed after writing
  fs::permissions(w.dir / "before.gdt", fs::perms::owner_read, fs::perm_options::replace);  // attributes
  test::write_file(w.dir / "x.tmp", "record");
  fs::rename(w.dir / "x.tmp", w.dir / "x.gdt");  // name changed: out under the old, in under the new
  fs::remove(w.dir / "new.gdt");                 // removed
  fs::create_directory(w.dir / "sub");
  test::write_file(w.dir / "sub" / "deep.gdt", "x");  // inside a subdirectory: not this watch
  test::write_file(w.dir / "marker", "");
  ASSERT_TRUE(w.wait_for(Kind::ClosedAfterWrite, "marker"));

  EXPECT_EQ(w.for_name("new.gdt"), (std::vector<Seen>{{Kind::Created, w.path("new.gdt")},
                                                      {Kind::Modified, w.path("new.gdt")},
                                                      {Kind::ClosedAfterWrite, w.path("new.gdt")},
                                                      {Kind::Removed, w.path("new.gdt")}}));
  EXPECT_EQ(w.for_name("before.gdt"), (std::vector<Seen>{{Kind::AttributesChanged, w.path("before.gdt")}}));
  EXPECT_EQ(w.for_name("x.tmp").back(), (Seen{Kind::MovedOut, w.path("x.tmp")}));
  EXPECT_EQ(w.for_name("x.gdt"), (std::vector<Seen>{{Kind::MovedIn, w.path("x.gdt")}}));
  EXPECT_EQ(w.for_name("sub"), (std::vector<Seen>{{Kind::Created, w.path("sub")}}));
  for (const auto& s : w.seen.items()) EXPECT_EQ(s.path.find("deep"), std::string::npos) << s;
}

// The kernel keeps a bounded queue per watch instance; a handler that falls behind loses
// changes. The loss must arrive as a notice and the watch must go on afterwards.
TEST(InotifyWatcher, QueueOverflowArrivesAsANoticeAndTheWatchGoesOn) {
  long queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  std::mutex gate;
  std::unique_lock hold(gate);
  WatchedDir w([&](const WatchNotification&) { std::lock_guard wait_for_gate(gate); });
  ASSERT_EQ(w.start(), "");
  // Each new file costs three queued events (created, modified, closed); half the limit in files
  // overflows the queue even when the first read took a full buffer out before the handler blocked.
  for (long i = 0; i < queue_limit / 2; ++i) test::write_file(w.dir / ("f" + std::to_string(i)), "x");
  hold.unlock();

  EXPECT_TRUE(w.seen.wait_until([](const auto& items) {
    return std::any_of(items.begin(), items.end(), [](const Seen& s) { return s.kind == Kind::Overflow; });
  }));
  test::write_file(w.dir / "after.gdt", "x");
  EXPECT_TRUE(w.wait_for(Kind::ClosedAfterWrite, "after.gdt"));
}

TEST(InotifyWatcher, WatchFailuresGiveTheNotifiersText) {
  test::TempDir tmp;
  test::write_file(tmp / "plain.txt", "x");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");
  struct Case {
    std::string directory;
    std::string error;
  };
  const std::vector<Case> cases = {
      {(tmp / "dangling").string(), "No path was found. about [\"" + (tmp / "dangling").string() + "\"]"},
      {(tmp / "plain.txt").string(), "Not a directory (os error 20) about [\"" + (tmp / "plain.txt").string() + "\"]"},
      {"/no/such/\"quoted\"\\dir\n\xff", "No path was found. about [\"/no/such/\\\"quoted\\\"\\\\dir\\n\\xff\"]"},
  };
  for (const auto& c : cases) {
    CreatedWatcher created = create_directory_watcher([](const WatchNotification&) {});
    ASSERT_TRUE(created.watcher);
    EXPECT_EQ(created.watcher->watch(c.directory), c.error);
  }
}

// --- start_directory_watcher ---------------------------------------------------------------

TEST(StartDirectoryWatcher, StartupScanReportsWaitingGdtFilesInListingOrderBeforeReturning) {
  test::TempDir tmp;
  const fs::path in = tmp / "in";
  fs::create_directories(in / "sub");
  fs::create_directories(in / "y.gdt");
  for (const char* name :
       {"x.Gdt", "X.GDT", "x.gdt", "a.b.gdt", "x.gdt.tmp", "x.txt", ".gdt", "target.txt", "n\xff.gdt"})
    test::write_file(in / name, "record");
  test::write_file(in / "sub" / "inner.gdt", "record");
  fs::create_symlink(in / "target.txt", in / "link.gdt");       // a link counts by its target: a file
  fs::create_symlink(in / "sub", in / "dirlink.gdt");           // a directory: not reported
  fs::create_symlink(in / "nowhere.gdt", in / "dangling.gdt");  // nothing: not reported

  const std::set<std::string> reported_names = {"x.Gdt", "X.GDT", "x.gdt", "a.b.gdt", "link.gdt", "n\xff.gdt"};
  std::vector<std::string> expected;
  for (const auto& name : listing_order(in)) {
    if (!reported_names.count(name)) continue;
    expected.push_back(name == "n\xff.gdt" ? (in / "n\xEF\xBF\xBD.gdt").string() : (in / name).string());
  }

  ReportedPaths reported;
  WatcherState state;
  auto result = start_directory_watcher(in.string(), reported.sink(), state);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(reported.all(), expected);  // raised before the command returned
  EXPECT_TRUE(state.holds_watcher());
}

TEST(StartDirectoryWatcher, LiveChangesReportExistingGdtPathsOnly) {
  test::TempDir tmp;
  Dropper dropper;
  const fs::path in = tmp.path();
  fs::create_directory(in / "sub");
  test::write_file(in / "gone.gdt", "waiting");
  test::write_file(in / "x.tmp", "record");

  ReportedPaths reported;
  WatcherState state;
  ASSERT_TRUE(start_directory_watcher(in.string(), reported.sink(), state).ok());
  ASSERT_EQ(reported.all(), std::vector<std::string>{(in / "gone.gdt").string()});
  reported.inbox.clear();

  fs::remove(in / "gone.gdt");
  for (const char* name : {"x.gdt.tmp", "x.txt", ".gdt"}) test::write_file(in / name, "record");
  test::write_file(in / "sub" / "inner.gdt", "record");
  fs::create_directory(in / "y.gdt");          // a directory named like a GDT file
  fs::rename(in / "x.tmp", in / "x.gdt");      // the usual atomic hand-over
  test::write_file(in / "New.GDT", "record");  // created, modified, closed: once each
  dropper.drop(in, "zz-marker.gdt");
  ASSERT_TRUE(reported.wait_for((in / "zz-marker.gdt").string()));

  // Everything before the marker has been handled by now: the watch reports in order.
  auto all = reported.all();
  std::multiset<std::string> seen(all.begin(), all.end());
  EXPECT_EQ(seen, (std::multiset<std::string>{(in / "y.gdt").string(), (in / "x.gdt").string(),
                                              (in / "New.GDT").string(), (in / "New.GDT").string(),
                                              (in / "New.GDT").string(), (in / "zz-marker.gdt").string()}));
  EXPECT_EQ(reported.other_events, 0);
}

// The kernel's queue runs over while the consumer is held up: the files whose events were lost
// are found by listing the directory at once, not at the next start.
TEST(StartDirectoryWatcher, AQueueOverflowRescansTheDirectory) {
  long queue_limit = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_limit;
  if (queue_limit > 65536) GTEST_SKIP() << "max_queued_events " << queue_limit << " is too large to run over here";
  test::TempDir tmp;
  std::mutex gate;
  std::unique_lock hold(gate);
  std::unordered_set<std::string> distinct;  // guarded by `gate`
  GdtFileReport held_up = [&](const std::string& path) {
    std::lock_guard wait_for_gate(gate);
    distinct.insert(path);
  };
  WatcherState state;
  ASSERT_TRUE(start_directory_watcher(tmp.path().string(), held_up, state).ok());
  // Three queued events per new file; half the limit in files overflows the queue even when the
  // first read took a full buffer out before the consumer blocked.
  const size_t files = static_cast<size_t>(queue_limit / 2);
  for (size_t i = 0; i < files; ++i) test::write_file(tmp / ("f" + std::to_string(i) + ".gdt"), "x");
  hold.unlock();

  size_t seen = 0;
  for (auto deadline = std::chrono::steady_clock::now() + kDeadline;
       seen < files && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(gate);
    seen = distinct.size();
  }
  EXPECT_EQ(seen, files);
  state.replace(nullptr);
}

// On a network share the PVS server writes from another machine, and inotify sees none of it. A
// write through a hard link from elsewhere is just as invisible here, so it stands in for one.
TEST(StartDirectoryWatcher, ADirectoryOnANetworkFileSystemIsRescannedPeriodically) {
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "network file system" : "local file system");
    test::TempDir tmp, elsewhere;
    test::write_file(tmp / "x.gdt", "first");
    fs::create_hard_link(tmp / "x.gdt", elsewhere / "x-link");
    ReportedPaths reported;
    WatcherState state;
    InboundWatchOptions options{.network_rescan_interval = 100ms, .network_file_system = remote};
    ASSERT_TRUE(start_directory_watcher(tmp.path().string(), reported.sink(), state, options).ok());
    ASSERT_EQ(reported.all(), std::vector<std::string>{(tmp / "x.gdt").string()});
    reported.inbox.clear();

    std::ofstream(elsewhere / "x-link", std::ios::app) << " and more from the server";
    if (remote) {
      EXPECT_TRUE(reported.wait_for((tmp / "x.gdt").string()));
      std::this_thread::sleep_for(300ms);  // unchanged since: not reported again
      EXPECT_EQ(reported.count((tmp / "x.gdt").string()), 1u);
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_TRUE(reported.all().empty()) << "the notifier saw the write; the test shows nothing";
    }
    state.replace(nullptr);
  }
}

TEST(StartDirectoryWatcher, EverySuccessfulStartScansAgainAndReplacesTheWatcher) {
  test::TempDir tmp;
  Dropper dropper;
  test::write_file(tmp / "a.gdt", "1");
  test::write_file(tmp / "b.gdt", "2");
  ReportedPaths reported;
  WatcherState state;

  ASSERT_TRUE(start_directory_watcher(tmp.path().string(), reported.sink(), state).ok());
  EXPECT_EQ(reported.all().size(), 2u);
  ASSERT_TRUE(start_directory_watcher(tmp.path().string(), reported.sink(), state).ok());
  EXPECT_EQ(reported.all().size(), 4u);
  EXPECT_EQ(reported.count((tmp / "a.gdt").string()), 2u);
  EXPECT_EQ(reported.count((tmp / "b.gdt").string()), 2u);

  // The first watcher has stopped: one change is reported once, not once per start.
  dropper.drop(tmp.path(), "c.gdt");
  ASSERT_TRUE(reported.wait_for((tmp / "c.gdt").string()));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(reported.count((tmp / "c.gdt").string()), 1u);
}

// An import killed between claiming a record for deletion and deleting it leaves the record under
// a private name; the next start gives it back and reports it with the files waiting.
TEST(StartDirectoryWatcher, AStartGivesBackWhatAKilledImportHadClaimed) {
  test::TempDir tmp;
  test::write_file(tmp / ".PVSVELA.GDT.k3x9q0za.claimed", "record A");
  ReportedPaths reported;
  WatcherState state;
  ASSERT_TRUE(start_directory_watcher(tmp.path().string(), reported.sink(), state).ok());
  EXPECT_EQ(reported.all(), std::vector<std::string>{(tmp / "PVSVELA.GDT").string()});
  EXPECT_EQ(test::read_file(tmp / "PVSVELA.GDT"), "record A");
  EXPECT_FALSE(fs::exists(tmp / ".PVSVELA.GDT.k3x9q0za.claimed"));
}

TEST(StartDirectoryWatcher, AFailedStartKeepsThePreviousWatchRunning) {
  test::TempDir tmp;
  Dropper dropper;
  const fs::path first = tmp / "first";
  fs::create_directory(first);
  test::write_file(tmp / "plain.txt", "x");
  fs::create_symlink(tmp / "nowhere" / "deeper", tmp / "dangling");  // cannot be created through

  ReportedPaths reported;
  WatcherState state;
  auto failed_empty = start_directory_watcher((tmp / "dangling").string(), reported.sink(), state);
  EXPECT_EQ(failed_empty.error(), "No path was found. about [\"" + (tmp / "dangling").string() + "\"]");
  EXPECT_FALSE(state.holds_watcher());

  ASSERT_TRUE(start_directory_watcher(first.string(), reported.sink(), state).ok());
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> failures = {
      {(tmp / "dangling").string(), "No path was found. about [\"" + (tmp / "dangling").string() + "\"]"},
      {(tmp / "dangling" / "p.gdt").string(), "No path was found. about [\"" + (tmp / "dangling").string() + "\"]"},
      // Missing and impossible to create (below a plain file): the missing-directory text.
      {(tmp / "plain.txt" / "in").string(),
       "No path was found. about [\"" + (tmp / "plain.txt" / "in").string() + "\"]"},
      {(tmp / "plain.txt" / "in" / "p.gdt").string(),
       "No path was found. about [\"" + (tmp / "plain.txt" / "in").string() + "\"]"},
      {(tmp / "plain.txt").string(), "Not a directory (os error 20) about [\"" + (tmp / "plain.txt").string() + "\"]"},
      {(tmp / "nul").string() + std::string("\0/in", 4),
       "file name contained an unexpected NUL byte about [\"" + (tmp / "nul").string() + "\\u{0}/in\"]"},
  };
  for (const auto& c : failures) {
    auto r = start_directory_watcher(c.path, reported.sink(), state);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
  EXPECT_FALSE(fs::exists(tmp / "nul"));  // nothing is created at the part before the NUL byte
  EXPECT_TRUE(reported.all().empty());

  dropper.drop(first, "still.gdt");
  EXPECT_TRUE(reported.wait_for((first / "still.gdt").string()));
}

TEST(StartDirectoryWatcher, CreatesAMissingDirectoryAndWatchesTheFolderOfAConfiguredFile) {
  test::TempDir tmp;
  Dropper dropper;
  const fs::path in = tmp / "Velantrix" / "in";
  ReportedPaths reported;
  WatcherState state;

  // A configured path naming a GDT file watches its directory, which is created with its ancestors.
  ASSERT_TRUE(start_directory_watcher((in / "patient.GDT").string(), reported.sink(), state).ok());
  EXPECT_TRUE(fs::is_directory(in));
  EXPECT_FALSE(fs::exists(in / "patient.GDT"));
  EXPECT_TRUE(reported.all().empty());

  dropper.drop(in, "patient.gdt");
  EXPECT_TRUE(reported.wait_for((in / "patient.gdt").string()));
}

TEST(StartDirectoryWatcher, IsACommandOfTheHostTakingAPath) {
  test::TempDir tmp;
  test::write_file(tmp / "p.gdt", "x");
  ReportedPaths reported;
  HostState host;
  host.events.gdt_file_created = reported.sink();
  CommandSurface surface = make_host_commands(host);
  auto r = surface.dispatch("start_directory_watcher", Json{{"path", tmp.path().string()}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r.value().is_null());
  EXPECT_EQ(reported.all(), std::vector<std::string>{(tmp / "p.gdt").string()});
  EXPECT_EQ(surface.dispatch("start_directory_watcher", Json::object()).error(),
            "invalid args `path` for command `start_directory_watcher`: command start_directory_watcher missing "
            "required key path");
}

}  // namespace
}  // namespace vx::host
