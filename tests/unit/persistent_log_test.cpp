// The activity log on disk: one file per local day, private, pruned after the retention days,
// written off the caller's thread, and a full disk reported once.
#include "host/logfiles/persistent_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/runtime/manual_clock.h"
#include "host/logfiles/log_files.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

core::LogEntry entry(std::string text, core::LogLevel level = core::LogLevel::info) {
  return core::LogEntry{"id", "12:00:00", std::move(text), level};
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(directory)) names.push_back(file.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(LogFiles, NamesDatesAndExpiry) {
  EXPECT_EQ(log_file_name({2026, 3, 5}), "velantrix-bridge-2026-03-05.log");
  for (const char* other : {"velantrix-bridge-2026-13-05.log", "velantrix-bridge-2026-03-05.log.1",
                            "velantrix-bridge-2026-3-05.log", "notizen.txt", "velantrix-bridge-2026-03-0x.log"})
    EXPECT_FALSE(log_file_date(other)) << other;
  EXPECT_EQ(log_file_line({2026, 3, 5}, entry("Import fehlgeschlagen", core::LogLevel::error)),
            "2026-03-05 [12:00:00] error: Import fehlgeschlagen");

  // Today and the 13 days before it stay with 14 days; across a month and a year end.
  const std::vector<std::string> names = {log_file_name({2025, 12, 20}), log_file_name({2025, 12, 21}),
                                          log_file_name({2026, 1, 3}), "notizen.txt"};
  EXPECT_EQ(expired_log_files(names, {2026, 1, 3}, 14), std::vector<std::string>{log_file_name({2025, 12, 20})});
  EXPECT_EQ(expired_log_files(names, {2026, 1, 3}, 1),
            (std::vector<std::string>{log_file_name({2025, 12, 20}), log_file_name({2025, 12, 21})}));

  EXPECT_EQ(log_retention_days(nullptr), 14);
  EXPECT_EQ(log_retention_days("0"), 0);
  EXPECT_EQ(log_retention_days("30"), 30);
  for (const char* wrong : {"", "-1", "3651", "7 Tage", "zwei"}) EXPECT_EQ(log_retention_days(wrong), 14) << wrong;
}

TEST(PersistentLog, OneFilePerLocalDayPrivateAndPrunedOnTheTestClock) {
  test::TempDir dir;
  const fs::path logs = dir / "state" / "velantrix-bridge";
  fs::create_directories(logs);
  ::chmod(logs.c_str(), 0755);  // left wide by an earlier program
  // A day long past and a file that is not a log: only the first goes.
  test::write_file(logs / log_file_name({2026, 11, 1}), "alt\n");
  test::write_file(logs / "notizen.txt", "bleibt\n");

  // 2026-12-16 22:30 UTC is 23:30 in Berlin (one hour east in winter).
  core::ManualClock clock(core::from_utc({2026, 12, 16, 22, 30}), 1h);
  {
    PersistentLog log(logs, 14, clock);
    log.append(entry("vor Mitternacht"));
    log.flush();
    clock.advance(1h);  // 00:30 local: a new day, whatever UTC says
    log.append(entry("nach Mitternacht", core::LogLevel::warning));
    log.flush();
    EXPECT_EQ(names_in(logs),
              (std::vector<std::string>{"notizen.txt", log_file_name({2026, 12, 16}), log_file_name({2026, 12, 17})}));
    EXPECT_EQ(test::read_file(logs / log_file_name({2026, 12, 16})), "2026-12-16 [12:00:00] info: vor Mitternacht\n");
    EXPECT_EQ(test::read_file(logs / log_file_name({2026, 12, 17})),
              "2026-12-17 [12:00:00] warning: nach Mitternacht\n");
    EXPECT_EQ(mode_of(logs), 0700u);
    EXPECT_EQ(mode_of(logs / log_file_name({2026, 12, 17})), 0600u);

    // Two weeks on, the 16th falls out of the 14 days; the 17th is the oldest day kept.
    clock.advance(24h * 13);
    log.append(entry("zwei Wochen später"));
    log.flush();
    EXPECT_EQ(names_in(logs),
              (std::vector<std::string>{"notizen.txt", log_file_name({2026, 12, 17}), log_file_name({2026, 12, 30})}));
    log.append(entry("beim Beenden noch in der Schlange"));
  }
  // The destructor writes what was queued.
  EXPECT_THAT(test::read_file(logs / log_file_name({2026, 12, 30})), HasSubstr("beim Beenden noch in der Schlange"));

  // A restart on the same day appends to the day's file.
  PersistentLog again(logs, 14, clock);
  again.append(entry("nach dem Neustart"));
  again.flush();
  EXPECT_THAT(test::read_file(logs / log_file_name({2026, 12, 30})),
              HasSubstr("Schlange\n2026-12-30 [12:00:00] info: nach dem Neustart\n"));
}

TEST(PersistentLog, AFullDiskIsReportedOnceAndTheNextWritableDayIsWritten) {
  test::TempDir dir;
  core::ManualClock clock(core::from_utc({2026, 12, 17, 9, 0}));
  // The day's file leads to a device that is always full.
  fs::create_directories(dir / "logs");
  fs::create_symlink("/dev/full", dir / "logs" / log_file_name({2026, 12, 17}));
  PersistentLog log(dir / "logs", 14, clock);

  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) log.append(entry("Zeile " + std::to_string(i)));
  log.flush();
  std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(reported, HasSubstr("Das Aktivitätenprotokoll kann nicht nach "));
  EXPECT_THAT(reported, HasSubstr("No space left on device (os error 28)"));
  EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;

  // The next day's file is an ordinary one again: written, and the next failure would be said.
  ::testing::internal::CaptureStderr();
  clock.advance(24h);
  log.append(entry("wieder Platz"));
  log.flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(test::read_file(dir / "logs" / log_file_name({2026, 12, 18})),
            "2026-12-18 [12:00:00] info: wieder Platz\n");
}

TEST(PersistentLog, TheDirectoryFollowsXdgStateHome) {
  const char* saved_state = std::getenv("XDG_STATE_HOME");
  const std::string saved = saved_state ? saved_state : "";
  setenv("XDG_STATE_HOME", "/srv/state", 1);
  EXPECT_EQ(log_directory(), fs::path("/srv/state/velantrix-bridge"));
  setenv("XDG_STATE_HOME", "relativ", 1);  // not absolute: ignored, as the XDG rules say
  const char* home = std::getenv("HOME");
  EXPECT_EQ(log_directory(), fs::path(home && *home ? home : ".") / ".local/state/velantrix-bridge");
  if (saved_state)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
}  // namespace vx::host
