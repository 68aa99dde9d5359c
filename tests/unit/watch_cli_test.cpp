/*
 * Runs the bridge's watch command as a child process and reads its output line by line. Files
 * ending in .gdt already present are printed first, then each one moved in, in any letter case,
 * while other files give no line. SIGINT and SIGTERM both end it with exit code 0, and start
 * failures and a missing argument exit 1 and 2.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(WatchCli, PrintsEveryReportedPathUntilInterrupted) {
  for (int stop_signal : {SIGINT, SIGTERM}) {
    TempDir tmp;
    TempDir staging;
    write_file(tmp / "waiting.gdt", "x");
    write_file(tmp / "note.txt", "x");
    RunningProcess watch(bridge_command({"watch", tmp.path().string()}));

    EXPECT_EQ(watch.next_line(), (tmp / "waiting.gdt").string());
    // Files are written in a separate directory and renamed in, so each arrives complete in one
    // step.
    write_file(staging / "p.GDT", "record");
    fs::rename(staging / "p.GDT", tmp / "p.GDT");  // one change: moved in
    EXPECT_EQ(watch.next_line(), (tmp / "p.GDT").string());
    write_file(staging / "q.txt", "record");
    fs::rename(staging / "q.txt", tmp / "q.txt");
    write_file(staging / "r.gdt", "record");
    fs::rename(staging / "r.gdt", tmp / "r.gdt");
    EXPECT_EQ(watch.next_line(), (tmp / "r.gdt").string());

    watch.send_signal(stop_signal);
    EXPECT_EQ(watch.wait(), 0);
    EXPECT_EQ(watch.next_line(std::chrono::milliseconds(0)), std::nullopt);
  }
}

TEST(WatchCli, FailuresAreGermanWithTheNotifiersText) {
  TempDir tmp;
  // The link points at a path that does not exist, so the watcher cannot start, and the notifier's
  // own text follows the German prefix.
  fs::create_symlink(tmp / "nowhere" / "in", tmp / "dangling");
  ProcessResult failed = run_bridge({"watch", (tmp / "dangling").string()});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find("Die Verzeichnisüberwachung konnte nicht gestartet werden: No path was found. about [\"" +
                            (tmp / "dangling").string() + "\"]\n"),
            std::string::npos)
      << failed.err;

  ProcessResult usage = run_bridge({"watch"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err, "Aufruf: velantrix-bridge watch VERZEICHNIS\n");
}

}  // namespace
}  // namespace vx::test
