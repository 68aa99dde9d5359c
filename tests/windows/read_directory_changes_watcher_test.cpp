// What only the Windows notifier has: its buffer running over, the way a PVS on Windows writes
// (the file held without sharing until it is complete), its error texts and separators. The
// platform-free behaviour is tests/unit/directory_notifier_test.cpp, run here as well.
#include "host/platform/windows/read_directory_changes_watcher.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"
#include "host/watcher/network_file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watch_inbox.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;
using Kind = WatchNotification::Kind;
using test::WatchedDir;

// More changes than the system keeps while the handler is busy: the loss arrives as an overflow
// notice (the reporter rescans on it) and the watch goes on afterwards.
TEST(ReadDirectoryChangesWatcher, ABufferRunOverArrivesAsAnOverflowAndTheWatchGoesOn) {
  std::mutex gate;
  std::unique_lock hold(gate);
  WatchedDir w(
      [&](const WatchNotification&) { std::lock_guard wait_for_gate(gate); },
      [](WatchHandler handler) { return create_read_directory_changes_watcher(std::move(handler), 0ms, 1024); });
  ASSERT_EQ(w.error, "");
  ASSERT_EQ(w.start(), "");
  // A record is about 12 bytes plus the name in UTF-16: 200 names of 20 characters are several
  // times what 1 KiB holds, even after the first batch was taken out before the handler blocked.
  for (int i = 0; i < 200; ++i) test::write_file(w.dir / ("file-number-" + std::to_string(1000 + i) + ".gdt"), "x");
  hold.unlock();

  EXPECT_TRUE(w.wait_for_overflow());
  test::write_file(w.dir / "after.gdt", "x");
  EXPECT_TRUE(w.wait_for("after.gdt"));
}

// A PVS writes its record with the file opened without sharing; the watch opens no file, so it
// neither disturbs that writer nor waits for it: the change is reported while the file is still
// held (the import retries reading a file it cannot open yet).
TEST(ReadDirectoryChangesWatcher, AFileHeldWithoutSharingIsReportedWhileHeld) {
  WatchedDir w;
  ASSERT_EQ(w.start(), "");
  const std::wstring path = to_wide(w.path("held.gdt"));
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "record", 6, &written, nullptr));
  EXPECT_TRUE(w.wait_for(Kind::Created, "held.gdt"));
  HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(file);
}

// The watch keeps every sharing mode open: the watched directory can be renamed away and removed
// under it (an operator tidying up), and the watch ends with a notice instead of a hang.
TEST(ReadDirectoryChangesWatcher, TheWatchedDirectoryStaysRemovable) {
  test::TempDir parent;
  const std::string directory = test::utf8_path(parent / "in");
  ASSERT_TRUE(CreateDirectoryW(to_wide(directory).c_str(), nullptr));
  CreatedWatcher created = create_directory_watcher([](const WatchNotification&) {});
  ASSERT_EQ(created.watcher->watch(directory), "");
  EXPECT_TRUE(RemoveDirectoryW(to_wide(directory).c_str())) << windows_error_text(GetLastError());
  created.watcher->stop();
}

TEST(ReadDirectoryChangesWatcher, PathsAndTextsAreWindowsOnes) {
  test::TempDir tmp;
  test::write_file(tmp / "plain.txt", "x");
  const std::string plain = test::utf8_path(tmp / "plain.txt");
  std::string quoted_plain;
  for (char c : plain) quoted_plain += c == '\\' ? std::string("\\\\") : std::string(1, c);
  CreatedWatcher created = create_directory_watcher([](const WatchNotification&) {});
  // The system's own wording (Wine's differs from Windows'), with the code.
  EXPECT_EQ(created.watcher->watch(plain), windows_error_text(ERROR_DIRECTORY) + " about [\"" + quoted_plain + "\"]");

  EXPECT_EQ(join_entry_path("C:\\GDT\\IN", "p.gdt"), "C:\\GDT\\IN\\p.gdt");
  EXPECT_EQ(join_entry_path("C:\\GDT\\IN\\", "p.gdt"), "C:\\GDT\\IN\\p.gdt");
  EXPECT_EQ(join_entry_path("C:/GDT/IN/", "p.gdt"), "C:/GDT/IN/p.gdt");
  EXPECT_EQ(join_entry_path("", "p.gdt"), "p.gdt");

  EXPECT_EQ(to_utf8(to_wide("Ärzte € 𝄞")), "Ärzte € 𝄞");
  const std::string not_found = windows_error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(not_found.ends_with(" (os error 2)")) << not_found;
  EXPECT_EQ(not_found.find_first_of("\r\n"), std::string::npos) << not_found;  // one line
  EXPECT_GT(not_found.size(), std::string(" (os error 2)").size());
  EXPECT_FALSE(is_network_file_system(test::utf8_path(tmp.path())));
  EXPECT_FALSE(is_network_file_system(test::utf8_path(tmp / "missing")));
}

}  // namespace
}  // namespace vx::host
