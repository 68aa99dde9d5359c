#include "host/files/claimed_delete.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ExpectedFile status_of(const fs::path& file) {
  ExpectedFile status;
  EXPECT_EQ(file_identity(file.string(), status), 0) << file;
  return status;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the PVS may have done to the name between the read and the deletion: only the file that
// was read is ever deleted; a newer record stays, whole, under the name.
TEST(DeleteIfUnchanged, OnlyTheFileThatWasReadIsDeleted) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> meanwhile;
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"untouched", [](const fs::path&) {}, true},
      {"a new record renamed onto the name",
       [](const fs::path& file) {
         test::write_file(file.parent_path() / "PVSVELA.TMP", "record B");
         fs::rename(file.parent_path() / "PVSVELA.TMP", file);
       },
       false},
      {"rewritten in place", [](const fs::path& file) { test::write_file(file, "record B, longer"); }, false},
      {"same size, written again later",
       [](const fs::path& file) {
         test::write_file(file, "record B");
         fs::last_write_time(file, fs::last_write_time(file) + 2s);
       },
       false},
      {"deleted and written anew",
       [](const fs::path& file) {
         fs::remove(file);
         test::write_file(file, "record B, anew");  // the inode number may come again
       },
       false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path file = dir / "PVSVELA.GDT";
    test::write_file(file, "record A");
    const ExpectedFile read = status_of(file);
    c.meanwhile(file);

    ClaimedDelete outcome = delete_if_unchanged(file.string(), read);
    if (c.deleted) {
      EXPECT_EQ(outcome.outcome, ClaimedDeleteOutcome::deleted) << c.what;
      EXPECT_TRUE(names_in(dir.path()).empty()) << c.what;
    } else {
      EXPECT_EQ(outcome.outcome, ClaimedDeleteOutcome::kept_changed) << c.what;
      EXPECT_EQ(outcome.kept_at, file.string()) << c.what;
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"PVSVELA.GDT"}) << c.what << ": no private name left";
      EXPECT_NE(test::read_file(file), "record A") << c.what;
    }
  }
}

TEST(DeleteIfUnchanged, FailuresCarryTheSystemText) {
  test::TempDir dir;
  ClaimedDelete missing = delete_if_unchanged((dir / "weg.gdt").string(), ExpectedFile{});
  EXPECT_EQ(missing.outcome, ClaimedDeleteOutcome::failed);
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
}

// What a process killed between the claim and the unlink leaves behind goes back at the next
// start: under its name when that is free, else under a free name beside it; never over a file.
TEST(RestoreClaimedFiles, PutsLeftoversBackWithoutReplacingAnything) {
  test::TempDir dir;
  test::write_file(dir / ".PVSVELA.GDT.k3x9q0za.claimed", "record A");
  test::write_file(dir / ".patient.gdt.a1b2c3d4.claimed", "record C");
  test::write_file(dir / "patient.gdt", "record D");  // the PVS wrote the next record meanwhile
  test::write_file(dir / ".x.gdt.abcdefgh.part", "a temporary file of an export");
  test::write_file(dir / ".y.gdt.claimed", "not a claim: no random part");
  // A put-back through a hard link cut short: the name already holds the claimed file itself.
  test::write_file(dir / "z.gdt", "record E");
  fs::create_hard_link(dir / "z.gdt", dir / ".z.gdt.00000000.claimed");

  std::vector<std::string> restored = restore_claimed_files(dir.path().string());
  std::sort(restored.begin(), restored.end());
  EXPECT_EQ(restored, (std::vector<std::string>{(dir / "PVSVELA.GDT").string(), (dir / "patient-1.gdt").string()}));
  EXPECT_EQ(test::read_file(dir / "PVSVELA.GDT"), "record A");
  EXPECT_EQ(test::read_file(dir / "patient.gdt"), "record D");
  EXPECT_EQ(test::read_file(dir / "patient-1.gdt"), "record C");
  EXPECT_EQ(test::read_file(dir / "z.gdt"), "record E");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{".x.gdt.abcdefgh.part", ".y.gdt.claimed", "PVSVELA.GDT",
                                                            "patient-1.gdt", "patient.gdt", "z.gdt"}));
}

}  // namespace
}  // namespace vx::host
