/*
 * Drives the reference practice backend process over HTTP, using the same PvsApiClient the bridge
 * uses, and checks pairing, session filing, completion, sync and heartbeats against one SQLite
 * file. The fixture starts a CoreRuntime once. Each call builds a client for the given backend's
 * base address and blocks until the answer is normalised into status and data. State between steps
 * lives only in the database file: the first test reopens it to check persistence, and the demo
 * tests read the PIN from the first line the process prints. Order matters: pairing yields the
 * practice key that encrypts uploads, and a session must be completed before it can be synced.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <thread>

#include "core/cloud/pvs_api.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "tests/support/practice_backend.h"
#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

using Backend = test::PracticeBackend;

class PracticeBackendTest : public ::testing::Test {
 protected:
  // Started once here, so every call in the test can block on this one runtime.
  PracticeBackendTest() { runtime.start(); }

  // A fresh PvsApiClient per call over the shared HttpClient lets one fixture talk to whichever
  // backend process is passed, as the restart test does with two processes on one file.
  PvsApiResponse call(const Backend& backend, const std::string& method, const std::string& endpoint,
                      std::optional<Json> body = std::nullopt, std::vector<std::pair<std::string, std::string>> headers = {}) {
    PvsApiClient api(http, backend.base());
    return runtime.run_blocking(api.callPvsApi(endpoint, {method, std::move(body), std::move(headers)}));
  }

  // Declared first, so it is destroyed after runtime and http; backends are locals in the tests
  // and end before it.
  test::TempDir dir;
  CoreRuntime runtime;
  HttpClient http;
};

TEST_F(PracticeBackendTest, PairingFilingCompletingAndClosingASessionSurviveARestart) {
  const auto db = dir / "backend.sqlite";
  // Declared outside the inner block so the ids, key and spare PIN survive the first backend and
  // can be checked against the restarted one.
  std::string practiceId, userId, practiceKey, sessionId = "7b0c4a2e-1f3d-4c5b-9a8e-0d1c2b3a4f5e", spare_pin;
  {
    // This backend lives only inside the block and is stopped before the same database file is
    // opened again.
    Backend backend(db);
    // The admin answer carries practiceId and userId, which pairing is expected to echo back.
    auto practice = call(backend, "POST", "/admin/practices", Json{{"name", "Praxis Dr. Test"}});
    ASSERT_EQ(practice.status, 201) << practice.data;
    auto pin = call(backend, "POST", "/admin/pins", Json{{"practiceId", practice.data["practiceId"]}});
    ASSERT_EQ(pin.status, 201) << pin.data;
    std::string code = pin.data["pin"];
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));
    // Left unused until after the restart, to show an unredeemed PIN survives it.
    spare_pin = call(backend, "POST", "/admin/pins", Json{{"practiceId", practice.data["practiceId"]}}).data["pin"];
    // A ttlSeconds of 0 makes this PIN expired at once, so it must be refused below just like a
    // used one.
    std::string expired = call(backend, "POST", "/admin/pins",
                               Json{{"practiceId", practice.data["practiceId"]}, {"ttlSeconds", 0}}).data["pin"];

    const Json pair_body = {{"pin", code}, {"deviceId", "desktop-bridge-app"}, {"platform", "windows"}};
    auto paired = call(backend, "POST", "/api/pvs/pair", pair_body);
    ASSERT_TRUE(paired.ok) << paired.data;
    EXPECT_EQ(paired.data["success"], true);
    EXPECT_EQ(paired.data["practiceId"], practice.data["practiceId"]);
    EXPECT_EQ(paired.data["userId"], practice.data["userId"]);
    practiceId = paired.data["practiceId"];
    userId = paired.data["userId"];
    practiceKey = paired.data["practiceKey"];
    // Sixty-four lowercase hex characters, i.e. a 32-byte key; it encrypts uploads and decrypts
    // completed reports below.
    EXPECT_TRUE(std::regex_match(practiceKey, std::regex("[0-9a-f]{64}")));

    // One-time and expiring PINs; an unknown one looks the same.
    for (const std::string& refused_pin : {code, expired, std::string(code == "000000" ? "000001" : "000000")}) {
      // The third PIN is always one the backend never issued: if the used code happens to be
      // 000000, 000001 is tried instead, so the unknown case never repeats the used one.
      auto again = call(backend, "POST", "/api/pvs/pair", Json{{"pin", refused_pin}, {"deviceId", "desktop-bridge-app"}});
      EXPECT_EQ(again.status, 404) << refused_pin;
      // All three refusals carry the same status and text, so a caller cannot tell a used, an
      // expired and an unknown PIN apart.
      EXPECT_EQ(again.data, (Json{{"error", "Ungültige oder abgelaufene PIN"}}));
    }

    // Filing: only the user paired with the practice can; a session id is taken once.
    Json upload = {{"practiceId", practiceId}, {"userId", userId}, {"sessionId", sessionId},
                   {"encryptedSessionData", encryptPvsData(R"({"patient":{"id":"1"}})", practiceKey)},
                   {"deviceId", "desktop-bridge-app"}};
    // The session data is encrypted here with the paired key before it is sent.
    auto filed = call(backend, "POST", "/api/pvs/session", upload);
    EXPECT_TRUE(filed.ok) << filed.data;
    // The identical upload again is refused with 409 because the session id is already taken.
    EXPECT_EQ(call(backend, "POST", "/api/pvs/session", upload).status, 409);
    Json stranger = upload;
    stranger["userId"] = "someone-else";
    // A new session id keeps the refusal below from coming from the duplicate check, so the 403
    // can only come from the user not belonging to the practice.
    stranger["sessionId"] = "other";
    EXPECT_EQ(call(backend, "POST", "/api/pvs/session", stranger).status, 403);

    // The list holds completed sessions only; a pending one cannot be closed.
    const std::string list = "/api/pvs/session?practiceId=" + practiceId;
    // The freshly filed session is still pending, so the list is empty.
    auto empty = call(backend, "GET", list);
    EXPECT_EQ(empty.data, (Json{{"success", true}, {"sessions", Json::array()}}));
    Json synced = {{"practiceId", practiceId}, {"sessionId", sessionId}, {"status", "synced"}, {"exportedCodes", {"EKG", "LZ-EKG"}}};
    // Syncing a session that is not yet completed is refused with 409.
    EXPECT_EQ(call(backend, "PATCH", "/api/pvs/session", synced).status, 409);

    Json payload = {{"patient", {{"id", "1"}, {"lastName", "Muster"}}}, {"treatment", {{"findings", {"o.B."}}}}};
    // The admin route completes the session with this payload; the decryption check below shows
    // the stored data is the payload encrypted under the practice key.
    auto completed = call(backend, "POST", "/admin/sessions/" + sessionId + "/complete",
                          Json{{"payload", payload}, {"exportTimestamp", 1714636800}});
    ASSERT_TRUE(completed.ok) << completed.data;
    auto listed = call(backend, "GET", list);
    ASSERT_EQ(listed.data["sessions"].size(), 1u) << listed.data;
    const Json& record = listed.data["sessions"][0];
    EXPECT_EQ(record["sessionId"], sessionId);
    EXPECT_EQ(record["status"], "completed");
    EXPECT_EQ(record["exportTimestamp"], 1714636800);
    EXPECT_TRUE(record["createdAt"].is_string() && record["updatedAt"].is_string());
    // Compared with payload.dump(), so the decrypted text must match the exact serialisation, not
    // just equal JSON.
    EXPECT_EQ(decryptPvsData(record["encryptedSessionData"].get<std::string>(), practiceKey), payload.dump());

    Json wrong_practice = synced;
    wrong_practice["practiceId"] = "not-this-one";
    // The session exists, but under another practice id it is not found: 404.
    EXPECT_EQ(call(backend, "PATCH", "/api/pvs/session", wrong_practice).status, 404);
    EXPECT_TRUE(call(backend, "PATCH", "/api/pvs/session", synced).ok);
    // Once synced, the session drops out of the list, which holds completed sessions only.
    EXPECT_EQ(call(backend, "GET", list).data["sessions"], Json::array());

    Json beat = {{"practiceId", practiceId}, {"deviceId", "0f8c2a51-3b7e-4d0a-9c61-2f5e8b7d4a13"}, {"status", "online"},
                 {"bridgeVersion", "2.6.0"}, {"capabilities", {"sections-v2", "abbr-v2"}}};
    EXPECT_TRUE(call(backend, "POST", "/api/pvs/heartbeat", beat).ok);
    // The same device sends twice; after the restart only one heartbeat record exists, so a second
    // beat updates rather than adds.
    EXPECT_TRUE(call(backend, "POST", "/api/pvs/heartbeat", beat).ok);
    // Exit code 0 shows the process shut down cleanly before the file is reopened.
    EXPECT_EQ(backend.stop(), 0);
  }

  // Everything answered before the restart is still there.
  Backend backend(db);
  // The admin listing shows sessions of every status, unlike the client list, which would now be
  // empty.
  auto sessions = call(backend, "GET", "/admin/sessions?practiceId=" + practiceId);
  ASSERT_EQ(sessions.data["sessions"].size(), 1u);
  EXPECT_EQ(sessions.data["sessions"][0]["status"], "synced");
  EXPECT_EQ(sessions.data["sessions"][0]["exportedCodes"], (Json{"EKG", "LZ-EKG"}));
  auto beats = call(backend, "GET", "/admin/heartbeats?practiceId=" + practiceId);
  ASSERT_EQ(beats.data["heartbeats"].size(), 1u);
  const Json& beat = beats.data["heartbeats"][0];
  EXPECT_EQ(beat["lastActive"], beat["updatedAt"]);
  EXPECT_EQ(beat["capabilities"], (Json{"sections-v2", "abbr-v2"}));
  // The spare PIN pairs after the restart and returns the same key, so the key belongs to the
  // practice and is kept in the database.
  auto paired = call(backend, "POST", "/api/pvs/pair", Json{{"pin", spare_pin}});
  EXPECT_TRUE(paired.ok) << paired.data;
  EXPECT_EQ(paired.data["practiceKey"], practiceKey);
}

TEST_F(PracticeBackendTest, BadRequestsGetAnErrorAndTheAdminApiRefusesWebPages) {
  Backend backend(dir / "backend.sqlite");
  struct Case {
    std::string method, endpoint;
    std::optional<Json> body;
    int status;
  };
  // Bodies of the wrong shape or type get 400; well-formed ones naming a practice or session that
  // does not exist get 404. A percent-encoded id containing quote and SQL syntax is looked up as a
  // plain value and found nowhere, so it also gets 404.
  const std::vector<Case> cases = {
      {"POST", "/api/pvs/pair", Json::array(), 400},
      {"POST", "/api/pvs/pair", Json{{"pin", 123456}}, 400},
      {"POST", "/api/pvs/session", Json{{"practiceId", "p"}}, 400},
      {"POST", "/api/pvs/session", Json{{"practiceId", "p"}, {"userId", "u"}, {"sessionId", "s"}, {"encryptedSessionData", ""}}, 404},
      {"PATCH", "/api/pvs/session", Json{{"practiceId", "p"}, {"sessionId", "s"}, {"status", "completed"}}, 400},
      {"PATCH", "/api/pvs/session", Json{{"practiceId", "p"}, {"sessionId", "s"}, {"status", "synced"}, {"exportedCodes", {1}}}, 400},
      {"GET", "/api/pvs/session", std::nullopt, 400},
      {"GET", "/api/pvs/session?practiceId=%27%20OR%201%3D1%20--", std::nullopt, 404},
      {"POST", "/api/pvs/heartbeat", Json{{"practiceId", "p"}, {"deviceId", "d"}, {"status", "online"}, {"bridgeVersion", "2.6.0"}, {"capabilities", "x"}}, 400},
      {"POST", "/admin/pins", Json{{"practiceId", "p"}}, 404},
      {"POST", "/admin/sessions/s/complete", Json{{"payload", Json::object()}}, 404},
      {"GET", "/api/pvs/nothing", std::nullopt, 404},
  };
  for (const auto& c : cases) {
    auto response = call(backend, c.method, c.endpoint, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.endpoint;
    // Every refusal, whatever its status, is an object with a string error field.
    EXPECT_TRUE(response.data.is_object() && response.data["error"].is_string()) << response.data;
  }
  // A request carrying a browser Origin header is refused with 403 on the admin API.
  auto from_page = call(backend, "POST", "/admin/practices", Json::object(), {{"Origin", "https://evil.example"}});
  EXPECT_EQ(from_page.status, 403);
  // Checks the backend is still serving after that refusal.
  EXPECT_TRUE(call(backend, "GET", "/admin/sessions").ok) << "still serving";
}

TEST_F(PracticeBackendTest, DemoPrintsAOneTimePinThatPairs) {
  const auto db = dir / "demo.sqlite";
  std::string demo_practice;
  // Two starts on the same database: the demo practice must be the same both times, and each start
  // prints a PIN that pairs.
  for (int start = 0; start < 2; ++start) {
    Backend backend(db, {"--demo"});
    // The first stdout line carries the demo practice id and its six-digit PIN.
    auto line = backend.process().next_line();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex("Demo-Praxis (\\S+): Kopplungs-PIN ([0-9]{6})"))) << *line;
    if (start == 0) demo_practice = m[1];
    EXPECT_EQ(m[1], demo_practice) << "one demo practice across restarts";
    auto paired = call(backend, "POST", "/api/pvs/pair", Json{{"pin", m[2].str()}});
    EXPECT_TRUE(paired.ok) << paired.data;
    EXPECT_EQ(paired.data["practiceId"], demo_practice);
  }
}

TEST_F(PracticeBackendTest, CompleteNewestFillsTheNewestPendingSessionWithASampleReportForItsPatient) {
  Backend backend(dir / "backend.sqlite", {"--demo"});
  auto line = backend.process().next_line();
  ASSERT_TRUE(line);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*line, m, std::regex("Kopplungs-PIN ([0-9]{6})"))) << *line;
  auto paired = call(backend, "POST", "/api/pvs/pair", Json{{"pin", m[1].str()}});
  ASSERT_TRUE(paired.ok) << paired.data;
  const std::string practiceId = paired.data["practiceId"], key = paired.data["practiceKey"];

  auto complete_newest = [&] {
    // Runs the backend executable as a one-shot command against the server that is already
    // running.
    return test::run_process({VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "complete-newest", "--url", backend.base()});
  };
  auto none = complete_newest();
  // With no pending session the command exits with 1 and says so on stderr.
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("Keine offene Sitzung vorhanden"), std::string::npos) << none.err;

  for (const char* id : {"older", "newer"}) {
    Json payload = {{"patient", {{"id", std::string("P-") + id}, {"lastName", "Müller"}, {"firstName", "René"}}}};
    auto filed = call(backend, "POST", "/api/pvs/session",
                      Json{{"practiceId", practiceId}, {"userId", paired.data["userId"]}, {"sessionId", id},
                           {"encryptedSessionData", encryptPvsData(payload.dump(), key)}});
    ASSERT_TRUE(filed.ok) << filed.data;
    // Gives the two sessions different creation times, so "newest" picks newer, not whichever
    // happens to come first.
    std::this_thread::sleep_for(5ms);  // distinct creation times
  }
  auto done = complete_newest();
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_NE(done.out.find("Sitzung newer abgeschlossen"), std::string::npos) << done.out;

  auto sessions = call(backend, "GET", "/admin/sessions?practiceId=" + practiceId);
  ASSERT_TRUE(sessions.ok) << sessions.data;
  std::map<std::string, Json> by_id;
  // Keyed by session id, because the order of the admin listing is not asserted.
  for (auto& s : sessions.data["sessions"]) by_id[s["sessionId"]] = s;
  EXPECT_EQ(by_id["older"]["status"], "pending");
  ASSERT_EQ(by_id["newer"]["status"], "completed");
  // The report is decrypted with the practice key; its patient is taken from the newest pending
  // session, here P-newer.
  Json report = Json::parse(decryptPvsData(by_id["newer"]["encryptedSessionData"].get<std::string>(), key));
  EXPECT_EQ(report["patient"]["id"], "P-newer");
  EXPECT_EQ(report["patient"]["lastName"], "Müller");
  // The sample report has three treatment sections, the first coded ANA.
  ASSERT_EQ(report["treatment"]["sections"].size(), 3u);
  EXPECT_EQ(report["treatment"]["sections"][0]["code"], "ANA");
}

}  // namespace
}  // namespace vx::core
