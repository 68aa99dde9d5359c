// The reporter of GDT files on every platform: one source, run on Linux and under Wine.
#include "host/commands/gdt_file_reporter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using Kind = WatchNotification::Kind;
using test::ReportedPaths;

// A rescan (after an overflow notice, or when a periodic one is due) reports only what is new or
// changed since it was last reported; files that are gone are forgotten.
TEST(GdtFileReporter, RescansReportOnlyFilesNewOrChangedSinceTheirLastReport) {
  test::TempDir tmp;
  test::write_file(tmp / "a.gdt", "1");
  test::write_file(tmp / "b.txt", "1");
  ReportedPaths reported;
  GdtFileReporter reporter(test::utf8_path(tmp.path()), reported.sink());
  reporter.report_waiting_files();
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "a.gdt")});

  reported.inbox.clear();
  test::write_file(tmp / "c.gdt", "lost by the notifier");
  fs::create_directory(tmp / "d.gdt");
  reporter.handle({Kind::Overflow, {}, {}});
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "c.gdt")});

  reported.inbox.clear();
  reporter.handle({Kind::RescanDue, {}, {}});
  EXPECT_TRUE(reported.all().empty());

  test::write_file(tmp / "a.gdt", "12");  // changed: another size
  fs::remove(tmp / "c.gdt");
  reporter.handle({Kind::RescanDue, {}, {}});
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "a.gdt")});

  reported.inbox.clear();
  test::write_file(tmp / "c.gdt", "lost by the notifier");  // the same name again: a new file
  reporter.handle({Kind::Overflow, {}, {}});
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "c.gdt")});

  // A file an event reported counts as reported for the next rescan.
  reported.inbox.clear();
  test::write_file(tmp / "e.gdt", "seen");
  reporter.handle({Kind::ClosedAfterWrite, {test::utf8_path(tmp / "e.gdt")}, {}});
  reporter.handle({Kind::Overflow, {}, {}});
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "e.gdt")});
}

// With the platform's notifier as the bridge runs it: files waiting at the start in the order
// the system lists them, then GDT files as they arrive (also names with umlauts), nothing else.
TEST(GdtFileReporter, ReportsWhatThePlatformsNotifierSees) {
  test::TempDir tmp, elsewhere;
  const std::string umlauts = "Müller-Ärztehaus ß.GDT";
  test::write_file(tmp / "waiting.gdt", "record");
  test::write_file(tmp / "notes.txt", "x");
  ReportedPaths reported;
  auto reporter = std::make_shared<GdtFileReporter>(test::utf8_path(tmp.path()), reported.sink());
  CreatedWatcher created = create_directory_watcher([reporter](const WatchNotification& n) { reporter->handle(n); });
  ASSERT_TRUE(created.watcher);
  ASSERT_EQ(created.watcher->watch(test::utf8_path(tmp.path())), "");
  reporter->report_waiting_files();
  EXPECT_EQ(reported.all(), std::vector<std::string>{test::utf8_path(tmp / "waiting.gdt")});

  test::write_file(tmp / "skip.txt", "x");
  test::write_file(elsewhere.path() / test::path_from_utf8(umlauts), "record");
  fs::rename(elsewhere.path() / test::path_from_utf8(umlauts), tmp.path() / test::path_from_utf8(umlauts));
  test::write_file(tmp / "zz-marker.gdt", "record");
  ASSERT_TRUE(reported.wait_for(test::utf8_path(tmp / "zz-marker.gdt")));
  created.watcher->stop();

  EXPECT_GE(reported.count(test::utf8_path(tmp.path() / test::path_from_utf8(umlauts))), 1u);
  for (const auto& path : reported.all()) EXPECT_FALSE(path.ends_with(".txt")) << path;
  EXPECT_EQ(reported.other_events, 0);
}

}  // namespace
}  // namespace vx::host
