/*
 * Runs the bridge's "api" command against a freshly started reference practice backend: it creates
 * a practice, gets a PIN for it, pairs with that PIN, then checks the refusal of the used PIN, the
 * answer once the backend has stopped, and the exit codes for bad input. Each call prints one JSON
 * line with ok, status and data; the exit code is 0 for an ok answer, 1 for a refused or failed
 * call, and 2 for the DELETE call and the unparsable body.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;

TEST(ApiCli, OneCallAgainstTheBackendOfTheEnvironment) {
  TempDir dir;
  // With port 0 the backend listens on a port of its own choosing and names it in its first output
  // line, so the base URL is cut from that line at "http".
  RunningProcess backend({VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "--port", "0", "--db", (dir / "b.sqlite").string()});
  auto ready = backend.next_line();
  ASSERT_TRUE(ready && ready->rfind("Praxis-Backend bereit: ", 0) == 0) << backend.err();
  std::string base = ready->substr(ready->find("http"));
  ProcessOptions env;
  // The calls below still succeed with the trailing "//", so the command copes with extra slashes
  // between base and path.
  env.env["VELANTRIX_API_URL"] = base + "//";

  auto practice = run_bridge({"api", "POST", "/admin/practices", R"({"name":"CLI"})"}, env);
  ASSERT_EQ(practice.exit_code, 0) << practice.err;
  auto practice_json = Json::parse(practice.out);
  auto pin = run_bridge({"api", "POST", "/admin/pins", Json{{"practiceId", practice_json["data"]["practiceId"]}}.dump()}, env);
  std::string code = Json::parse(pin.out)["data"]["pin"];

  auto paired = run_bridge({"api", "POST", "/api/pvs/pair", Json{{"pin", code}, {"deviceId", "desktop-bridge-app"}}.dump()}, env);
  EXPECT_EQ(paired.exit_code, 0);
  auto out = Json::parse(paired.out);
  EXPECT_EQ(paired.out.rfind(R"({"ok":true,"status":200,"data":{)", 0), 0u) << paired.out;
  EXPECT_EQ(out["data"]["practiceId"], practice_json["data"]["practiceId"]);

  // The PIN counts once: the same PIN again gets 404 and exit code 1.
  auto again = run_bridge({"api", "POST", "/api/pvs/pair", Json{{"pin", code}}.dump()}, env);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.out, "{\"ok\":false,\"status\":404,\"data\":{\"error\":\"Ungültige oder abgelaufene PIN\"}}\n");

  backend.send_signal(SIGTERM);
  EXPECT_EQ(backend.wait(), 0);
  // After SIGTERM nothing answers, so the status is 0 and the data holds the connection-failure
  // text.
  auto gone = run_bridge({"api", "GET", "/api/pvs/session?practiceId=x"}, env);
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_EQ(gone.out,
            "{\"ok\":false,\"status\":0,\"data\":{\"error\":\"Verbindung zum Velantrix-Server fehlgeschlagen. Bitte "
            "Internetverbindung prüfen.\"}}\n");

  EXPECT_EQ(run_bridge({"api", "DELETE", "/api/pvs/session"}, env).exit_code, 2);
  EXPECT_EQ(run_bridge({"api", "POST", "/api/pvs/pair", "{kein json"}, env).exit_code, 2);
}

}  // namespace
}  // namespace vx::test
