/*
 * Tests has_gdt_extension and resolve_gdt_directory from one table, and the message text of system
 * errors. A path counts as GDT only with a case-insensitive final .gdt suffix and a non-empty
 * stem; the directory is the parent of a GDT path and the path itself otherwise.
 */
#include "host/commands/gdt_paths.h"

#include <gtest/gtest.h>

#include "host/commands/system_error.h"

namespace vx::host {
namespace {

TEST(GdtPaths, ExtensionTestAndDirectoryResolution) {
  struct Case {
    std::string path;
    bool gdt;
    std::string directory;
  };
  const std::vector<Case> cases = {
      {"/Users/Shared/Velantrix/in/patient.gdt", true, "/Users/Shared/Velantrix/in"},
      {"/Users/Shared/Velantrix/in/PATIENT.GDT", true, "/Users/Shared/Velantrix/in"},
      {"/in/x.Gdt", true, "/in"},
      {"/Users/Shared/Velantrix/in", false, "/Users/Shared/Velantrix/in"},
      {"/in/x.gdt.tmp", false, "/in/x.gdt.tmp"},
      {"/in/.gdt", false, "/in/.gdt"},
      {"/in/x.txt", false, "/in/x.txt"},
      {"/in/a.b.gdt", true, "/in"},
      {"/x.gdt", true, "/"},
      {"x.gdt", true, "."},
      {"/in/x.gdt/", true, "/in"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_gdt_extension(c.path), c.gdt) << c.path;
    EXPECT_EQ(resolve_gdt_directory(c.path), c.directory) << c.path;
  }
}

TEST(SystemError, NamesTheErrorAndItsNumber) {
  // Each message is the system's description followed by the number in parentheses.
  EXPECT_EQ(system_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vx::host
