// `velantrix-bridge import FILE` with the real bridge, the session's keyring and the reference
// practice backend: on its own while no bridge runs, through the running bridge's control channel
// otherwise, and the refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/bridge_environment.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// The result record: the last line the command printed.
Json result_record(const ProcessResult& run) {
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return Json::parse(out.substr(out.rfind('\n') + 1), nullptr, false);
}

class ImportCliTest : public ::testing::Test {
 protected:
  // A record outside the inbound directory, so only the command imports it.
  fs::path drop(const std::string& patientId) {
    fs::create_directories(env.dir / "technik");
    fs::path file = env.dir / "technik" / ("pruefung_" + patientId + ".gdt");
    write_file(file, patient_file(patientId));
    return file;
  }
  // Exactly one session, pending, whose sealed payload opens to `patientId`.
  void expect_one_session_of(const std::string& patientId) {
    auto sessions = env.sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].value("status", ""), "pending");
    EXPECT_EQ(env.patient_of(sessions[0]), patientId);
  }

  BridgeEnvironment env;
};

TEST_F(ImportCliTest, WithoutABridgeTheCommandImportsTheFileItself) {
  ASSERT_TRUE(env.pair());
  fs::path file = drop("700001");

  ProcessResult run = run_bridge({"import", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("info: Neue GDT-Datei erkannt: " + file.string()));
  EXPECT_THAT(run.out, HasSubstr("success: Patientenakte (ID: ***001) sicher verschlüsselt an Velantrix übergeben."));
  Json result = result_record(run);
  EXPECT_EQ(result["success"], true) << run.out;
  EXPECT_EQ(result["fileDeleted"], true);
  expect_one_session_of("700001");
  EXPECT_EQ(env.sessions()[0]["sessionId"], result["sessionId"]);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImportCliTest, ARunningBridgeDoesTheImportAndLogsIt) {
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv auf"));
  fs::path file = drop("700002");

  ProcessResult run = run_bridge({"import", "./" + fs::relative(file, fs::current_path()).string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(result_record(run)["success"], true) << run.out;
  // The bridge did the import: the lines are in its own log too.
  EXPECT_TRUE(bridge->wait_for("Neue GDT-Datei erkannt: " + file.string()));
  EXPECT_TRUE(bridge->wait_for("Patientenakte (ID: ***002)"));
  expect_one_session_of("700002");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(env.status()["imports"], 1);
}

// The watcher has begun importing a file when the command asks for the same one: the command is
// told so and the file becomes one session, not two.
TEST_F(ImportCliTest, AFileTheWatcherIsImportingIsNotImportedASecondTime) {
  // The watcher's save is held long enough for a command started on a busy machine to come.
  FaultProxy slow_saves(env.backend.base(), [](const ProxiedRequest& request) {
    if (request.method == "POST" && request.path == "/api/pvs/session") return ProxyFault{ProxyFault::stall_then_forward, 0, 15s};
    return ProxyFault{};
  });
  env.use_api(slow_saves.base());
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv auf"));

  fs::path file = env.in() / "gleichzeitig.gdt";
  write_file(file, patient_file("700003"));
  ASSERT_TRUE(bridge->wait_for("Neue GDT-Datei erkannt: " + file.string()));
  ProcessResult run = run_bridge({"import", file.string()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_THAT(run.err, HasSubstr("Diese Datei wird gerade importiert"));

  ASSERT_TRUE(bridge->wait_for("Patientenakte (ID: ***003)", 0, 40s));
  expect_one_session_of("700003");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImportCliTest, RefusalsSayWhyInGermanAndCreateNothing) {
  fs::path file = drop("700004");
  fs::path missing = env.dir / "technik" / "fehlt.gdt";
  struct Case {
    const char* name;
    bool paired;
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  } cases[] = {
      {"not paired", false, {"import", file.string()}, 1, "Die Bridge ist nicht gekoppelt."},
      {"missing file", true, {"import", missing.string()}, 1, "Die Datei gibt es nicht: " + missing.string()},
      {"a directory", true, {"import", file.parent_path().string()}, 1, "Keine gewöhnliche Datei"},
      {"no file named", true, {"import"}, 2, "Aufruf: velantrix-bridge import DATEI"},
  };
  bool paired = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.paired && !paired) {
      ASSERT_TRUE(env.pair());
      paired = true;
    }
    ProcessResult run = run_bridge(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.out;
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_TRUE(env.sessions().empty());
    EXPECT_TRUE(fs::exists(file));
  }
}

}  // namespace
}  // namespace vx::test
