/*
 * Tests XdgAutostart against a temporary tree with a user autostart directory under a fake home
 * and two machine directories. The tree is read in the order etc1, then etc2. `enabled()` combines
 * the first machine entry that exists with the user's own entry. `setEnabled` then writes an entry
 * with Exec, writes one with Hidden=true, or removes the user entry, whichever makes the desktop's
 * reading match the request. It returns nullopt on success, or an error string naming the failing
 * path.
 */
#include "host/autostart/xdg_autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using test::read_file;
using test::TempDir;
using test::write_file;

constexpr const char* kMachineEntry =
    "[Desktop Entry]\nType=Application\nName=Velantrix PVS Bridge\nExec=velantrix-bridge\n";

class XdgAutostartTest : public ::testing::Test {
 protected:
  // Each call builds a fresh object over the same files, so a new object sees what an earlier one
  // wrote; etc1 comes before etc2 in the machine list.
  XdgAutostart autostart(std::string command = "/usr/bin/velantrix-bridge") {
    return XdgAutostart({dir_ / "home/.config/autostart", {dir_ / "etc1/autostart", dir_ / "etc2/autostart"}, command});
  }
  fs::path user_entry() const { return dir_ / "home/.config/autostart" / kAutostartEntryName; }
  // Overwrites any earlier entry of the same directory, which is how each loop case below replaces
  // the previous one.
  void machine_entry(const char* dir, const std::string& text) {
    fs::create_directories(dir_ / dir / "autostart");
    write_file(dir_ / dir / "autostart" / kAutostartEntryName, text);
  }
  // No temporary file of the atomic write is left beside the entry.
  bool only_the_entry_in_user_dir() {
    for (const auto& item : fs::directory_iterator(user_entry().parent_path()))
      if (item.path() != user_entry()) return false;
    return true;
  }

  TempDir dir_;
};

TEST_F(XdgAutostartTest, WithoutAMachineEntryTheUsersOwnEntryStartsTheBridge) {
  auto entry = autostart();
  EXPECT_FALSE(entry.enabled());
  EXPECT_EQ(entry.setEnabled(true), std::nullopt);
  EXPECT_TRUE(entry.enabled());
  std::string text = read_file(user_entry());
  EXPECT_THAT(text, HasSubstr("[Desktop Entry]\nType=Application\n"));
  EXPECT_THAT(text, HasSubstr("\nExec=/usr/bin/velantrix-bridge\n"));
  EXPECT_THAT(text, Not(HasSubstr("Hidden")));
  EXPECT_TRUE(only_the_entry_in_user_dir());

  EXPECT_EQ(entry.setEnabled(false), std::nullopt);
  EXPECT_FALSE(fs::exists(user_entry())) << "nothing to hide: the entry is removed";
  EXPECT_FALSE(entry.enabled());
  EXPECT_EQ(entry.setEnabled(false), std::nullopt) << "switching off twice is no error";
}

TEST_F(XdgAutostartTest, TheMachineEntryIsSwitchedOffByAHiddenUserEntryAndOnAgainByRemovingIt) {
  machine_entry("etc2", kMachineEntry);
  auto entry = autostart();
  EXPECT_TRUE(entry.enabled()) << "the package's entry starts the window for every user";
  EXPECT_EQ(entry.setEnabled(false), std::nullopt);
  EXPECT_FALSE(entry.enabled());
  EXPECT_THAT(read_file(user_entry()), HasSubstr("\nHidden=true\n"));
  EXPECT_TRUE(fs::exists(dir_ / "etc2/autostart" / kAutostartEntryName)) << "the package's file stays";

  EXPECT_EQ(entry.setEnabled(true), std::nullopt);
  EXPECT_FALSE(fs::exists(user_entry()));
  EXPECT_TRUE(entry.enabled());
}

TEST_F(XdgAutostartTest, EntriesThatStartNothing) {
  // Each machine entry as the desktop reads it; the earlier directory of XDG_CONFIG_DIRS wins.
  const std::pair<std::string, bool> cases[] = {
      {std::string(kMachineEntry) + "Hidden=true\n", false},
      {std::string(kMachineEntry) + "X-GNOME-Autostart-enabled=false\n", false},
      {std::string(kMachineEntry) + "X-GNOME-Autostart-enabled = true\r\n", true},
      {std::string(kMachineEntry) + "[Desktop Action x]\nHidden=true\n", true},
  };
  // etc2 always holds a hidden entry, so the outcome depends on etc1 alone; e.g. case three is
  // enabled although etc2 hides, and spaces around "=" or a CRLF ending still read as true, while
  // Hidden in another group such as "[Desktop Action x]" does not count.
  for (const auto& [text, starts] : cases) {
    machine_entry("etc1", text);
    machine_entry("etc2", std::string(kMachineEntry) + "Hidden=true\n");
    auto entry = autostart();
    EXPECT_EQ(entry.enabled(), starts) << text;
    // Asking for what the machine entry does already leaves no user entry behind.
    EXPECT_EQ(entry.setEnabled(starts), std::nullopt);
    EXPECT_FALSE(fs::exists(user_entry())) << text;
    EXPECT_EQ(entry.setEnabled(!starts), std::nullopt);
    EXPECT_EQ(entry.enabled(), !starts) << text;
    // Clears the user entry written by setEnabled(!starts) so the next case starts from machine
    // entries only.
    fs::remove(user_entry());
  }
}

TEST_F(XdgAutostartTest, ExecOfAPathWithReservedCharactersIsQuoted) {
  auto entry = autostart("/opt/Velantrix Bridge/100%\"neu\"/velantrix-bridge");
  ASSERT_EQ(entry.setEnabled(true), std::nullopt);
  // The expected Exec wraps the path in double quotes, doubles "%" to "%%", and writes each quote
  // as \\\", a backslash-escaped quote whose backslash is escaped again.
  EXPECT_THAT(read_file(user_entry()), HasSubstr("\nExec=\"/opt/Velantrix Bridge/100%%\\\\\"neu\\\\\"/velantrix-bridge\"\n"));
}

TEST_F(XdgAutostartTest, AnEntryThatCannotBeWrittenIsReportedWithItsPlace) {
  // Root ignores the directory's mode, the write would succeed and the test would prove nothing.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only directory";
  fs::create_directories(user_entry().parent_path());
  ::chmod(user_entry().parent_path().c_str(), 0500);
  auto entry = autostart();
  // The mode goes back to 0700 before any ASSERT, so an early return still leaves the directory
  // removable for TempDir.
  auto error = entry.setEnabled(true);
  ::chmod(user_entry().parent_path().c_str(), 0700);
  ASSERT_TRUE(error);
  // The error is the system message with its errno, then the path in parentheses.
  EXPECT_EQ(*error, "Permission denied (os error 13) (" + user_entry().string() + ")");
  EXPECT_FALSE(entry.enabled());
}

TEST_F(XdgAutostartTest, AUserDirectoryThatIsAFileIsReported) {
  fs::create_directories(dir_ / "home/.config");
  // A plain file stands where the autostart directory should be, so creating the entry inside it
  // fails with ENOTDIR.
  write_file(dir_ / "home/.config/autostart", "kein Verzeichnis");
  auto error = autostart().setEnabled(true);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Not a directory (os error 20) (" + (dir_ / "home/.config/autostart").string() + ")");
}

}  // namespace
}  // namespace vx::host
