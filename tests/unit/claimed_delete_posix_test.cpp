// The claimed deletion in a directory whose mode forbids writing: POSIX directory permissions,
// which Windows has no counterpart of (its read-only attribute on a folder keeps nothing from
// being deleted in it). The platform-free cases are in claimed_delete_test.cpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "host/files/claimed_delete.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;

TEST(DeleteIfUnchanged, ADirectoryWithoutWriteAccessKeepsTheFileAndSaysWhy) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to any directory";
  test::TempDir dir;
  test::write_file(dir / "a.gdt", "record");
  ExpectedFile read;
  ASSERT_EQ(file_identity((dir / "a.gdt").string(), read), 0);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec);
  ClaimedDelete refused = delete_if_unchanged((dir / "a.gdt").string(), read);
  fs::permissions(dir.path(), fs::perms::owner_all);
  EXPECT_EQ(refused.outcome, ClaimedDeleteOutcome::failed);
  EXPECT_EQ(refused.error, "Permission denied (os error 13)");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.gdt"}) << "nothing claimed, nothing deleted";
}

}  // namespace
}  // namespace vx::host
