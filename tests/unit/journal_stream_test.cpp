// Lines for the journal carry their priority only when the stream really is the journal's.
#include "host/app/journal_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/files/unique_fd.h"
#include "host/paste/wayland_session.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

// Error and warning get their own priorities; success is written at the same priority as info.
TEST(JournalStream, PrioritiesByLevel) {
  EXPECT_EQ(journal_priority_prefix(core::LogLevel::error), "<3>");
  EXPECT_EQ(journal_priority_prefix(core::LogLevel::warning), "<4>");
  EXPECT_EQ(journal_priority_prefix(core::LogLevel::success), "<6>");
  EXPECT_EQ(journal_priority_prefix(core::LogLevel::info), "<6>");
}

TEST(JournalStream, MatchesOnlyTheStreamJournalStreamNames) {
  test::TempDir dir;
  UniqueFd stream(::open((dir / "a").c_str(), O_CREAT | O_WRONLY, 0600));
  UniqueFd other(::open((dir / "b").c_str(), O_CREAT | O_WRONLY, 0600));
  struct stat st {};
  ASSERT_EQ(::fstat(stream.get(), &st), 0);
  // The expected value is the stream's device and inode in decimal, joined by a colon. Both files
  // share a device, so the other file differs only in its inode.
  const std::string value = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  EXPECT_TRUE(is_journal_stream(stream.get(), value.c_str()));
  EXPECT_FALSE(is_journal_stream(other.get(), value.c_str()));
  // Each near miss must fail: empty text, trailing characters, the inode alone, a leading colon,
  // and a pair naming another file.
  for (const std::string& wrong :
       {std::string(), value + "x", std::to_string(st.st_ino), ":" + value, std::string("1:2")})
    EXPECT_FALSE(is_journal_stream(stream.get(), wrong.c_str())) << wrong;
  EXPECT_FALSE(is_journal_stream(stream.get(), nullptr));
}

TEST(WaylandSession, TheNoticeOnlyWhereTheSessionIsWayland) {
  struct Case {
    const char* session_type;
    const char* wayland_display;
    bool notice;
  };
  // A non-empty display name alone is enough, even with session type x11, while an empty one
  // counts as absent.
  const Case cases[] = {
      {nullptr, nullptr, false},  {"x11", nullptr, false},      {"tty", "", false},
      {"wayland", nullptr, true}, {nullptr, "wayland-0", true}, {"x11", "wayland-0", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wayland_keyboard_notice(c.session_type, c.wayland_display).has_value(), c.notice)
        << (c.session_type ? c.session_type : "-") << " " << (c.wayland_display ? c.wayland_display : "-");
  EXPECT_EQ(wayland_keyboard_notice("wayland", nullptr), std::string(kWaylandKeyboardNotice));
}

}  // namespace
}  // namespace vx::host
