// The executable carries only what its own sub-commands (invoke, watch) need; the network
// client, the keyring and X11 belong to the runtime module, which every other mode opens, and
// gRPC to the hosted module, which the runtime opens only for a hosted project.
// A runtime module that cannot be opened ends those modes with a clear message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string needed_libraries(const std::string& elf) {
  auto result = run_process({"readelf", "-d", elf});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::string needed;
  std::istringstream lines(result.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find("(NEEDED)") != std::string::npos) needed += line + "\n";
  return needed;
}

TEST(RuntimeModuleTest, TheExecutableLinksNoNetworkKeyringRpcOrX11Library) {
  std::string exe = needed_libraries(VX_BRIDGE_EXE);
  EXPECT_THAT(exe, HasSubstr("libicuuc"));
  for (const char* heavy : {"libcurl", "libsecret", "libglib", "libgio", "libX11", "libXtst", "libgrpc", "libprotobuf",
                            "libssl", "libcrypto", "libgtk", "libwebkit"})
    EXPECT_THAT(exe, Not(HasSubstr(heavy))) << heavy;

  std::string runtime =
      needed_libraries((std::filesystem::path(VX_BRIDGE_EXE).parent_path() / "libvelantrix-runtime.so").string());
  for (const char* library : {"libcurl", "libsecret", "libX11"}) EXPECT_THAT(runtime, HasSubstr(library)) << library;
  for (const char* heavy : {"libwebkit", "libgrpc", "libprotobuf", "libarchive"})
    EXPECT_THAT(runtime, Not(HasSubstr(heavy))) << heavy;
  EXPECT_THAT(exe, Not(HasSubstr("libarchive")));
  // libarchive only in the archive module, which `diagnose` alone opens.
  EXPECT_THAT(needed_libraries((std::filesystem::path(VX_BRIDGE_EXE).parent_path() / "libvelantrix-archive.so").string()),
              HasSubstr("libarchive"));

  // gRPC and protobuf only in the document client's module, opened for a hosted project.
  std::string hosted =
      needed_libraries((std::filesystem::path(VX_BRIDGE_EXE).parent_path() / "libvelantrix-hosted.so").string());
  for (const char* library : {"libgrpc", "libprotobuf"}) EXPECT_THAT(hosted, HasSubstr(library)) << library;
}

TEST(RuntimeModuleTest, InvokeAndHelpNeverOpenTheRuntimeModule) {
  TempDir dir;
  write_file(dir / "record.gdt", "01380006301\r\n");
  ProcessOptions options;
  options.env["VELANTRIX_RUNTIME_MODULE"] = (dir / "missing.so").string();
  auto read = run_bridge(
      {"invoke", "read_gdt_file", R"({"path":")" + (dir / "record.gdt").string() + R"(","encoding":"IBM850"})"},
      options);
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_THAT(read.out, HasSubstr("6301"));
  auto help = run_bridge({"--help"}, options);
  EXPECT_EQ(help.exit_code, 0) << help.err;
  EXPECT_THAT(help.out, HasSubstr("--headless"));
}

TEST(RuntimeModuleTest, ARuntimeModuleThatCannotBeOpenedEndsEveryOtherModeWithAGermanMessage) {
  TempDir dir;
  write_file(dir / "libvelantrix-runtime.so", "not a shared object");
  for (const auto& module : {dir / "missing.so", dir / "libvelantrix-runtime.so"}) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--headless"}, {"status"}}) {
      ProcessOptions options;
      options.env["VELANTRIX_RUNTIME_MODULE"] = module.string();
      auto result = run_bridge(args, options);
      EXPECT_EQ(result.exit_code, 1) << module << " " << args[0];
      EXPECT_THAT(result.err, HasSubstr("Das Laufzeitmodul libvelantrix-runtime.so kann nicht geladen werden"));
      EXPECT_THAT(result.err, HasSubstr(module == dir / "missing.so" ? "nicht gefunden" : "libvelantrix-runtime.so"));
    }
  }
}

}  // namespace
}  // namespace vx::test
