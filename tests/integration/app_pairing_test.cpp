// Pairing through the controller against the reference practice backend over HTTP, and against
// the answers a misbehaving backend can give.
#include <gtest/gtest.h>

#include "core/app/app_controller.h"
#include "tests/support/app_rig.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/practice_backend.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using test::AppRig;
using Json = nlohmann::json;
// The first log line after start; logTexts begins with it, so a failure before any request leaves
// exactly one line.
constexpr const char* kReady = "Velantrix Bridge bereit (Kopplungs-Status aktiv & Tastatursimulation bereit).";

// A practice of the reference backend and one-time PINs for it.
struct Practice {
  // The key is the practice key given at creation, which pairing is expected to put into the
  // credential store.
  std::string practiceId, userId, key;
};

// Each test gets its own backend database in a scratch directory, so practices and PINs never
// carry over between tests.
class PairingWithBackend : public testing::Test {
 protected:
  // The ids come from the backend's answer; the key is the one passed in, since the answer is not
  // read for it.
  Practice createPractice(const std::string& key) {
    Json body = {{"name", "Praxis Dr. Weiß"}, {"practiceKey", key}};
    auto created = admin("/admin/practices", body);
    return {created["practiceId"], created["userId"], key};
  }
  std::string newPin(const Practice& practice) { return admin("/admin/pins", Json{{"practiceId", practice.practiceId}})["pin"]; }

  test::TempDir dir;
  test::PracticeBackend backend{dir / "backend.sqlite"};

 private:
  // Runs on a private CoreRuntime and blocks, so the fixture can reach the backend before any
  // AppRig exists; a refused call throws with the answer's data, so the test stops with the
  // backend's own message.
  Json admin(const std::string& endpoint, const Json& body) {
    CoreRuntime runtime;
    runtime.start();
    HttpClient http;
    PvsApiClient api(http, backend.base());
    auto response = runtime.run_blocking(api.callPvsApi(endpoint, {"POST", body, {}}));
    if (!response.ok) throw std::runtime_error("admin call failed: " + response.data.dump());
    return response.data;
  }
};

TEST_F(PairingWithBackend, APinTypedInPairsPairsAndTheKeyIsStoredFirst) {
  Practice practice = createPractice("praxis-schluessel-0815");
  std::string pin = newPin(practice);
  AppRig rig(backend.base());
  App& app = rig.start();

  // The PIN is typed in three groups separated by spaces, as an operator might; pairing still
  // succeeds, so the spaces are dropped before sending.
  rig.run(app.handlePair(pin.substr(0, 2) + " " + pin.substr(2, 2) + " " + pin.substr(4, 2)));

  auto state = rig.state();
  EXPECT_EQ(state["pairingError"], "");
  EXPECT_EQ(state["pairingLoading"], false);
  EXPECT_EQ(state["isPaired"], true);
  EXPECT_EQ(state["screen"], "main");
  EXPECT_EQ(state["practiceId"], practice.practiceId);
  EXPECT_EQ(rig.store.getItem("pvs_practiceId"), practice.practiceId);
  EXPECT_EQ(rig.store.getItem("pvs_userId"), practice.userId);
  // The key is stored in the credential store under "ksa_practice_key_" plus the user id, and the
  // next line checks that the settings never get it.
  EXPECT_EQ(rig.credentials.items.at("ksa_practice_key_" + practice.userId), "praxis-schluessel-0815");
  EXPECT_FALSE(rig.store.getItem("ksa_practice_key_" + practice.userId)) << "the key never goes to the settings";
  // The request line shows only the first two digits of the PIN, and the key line comes before the
  // success line.
  EXPECT_EQ(rig.logTexts(), (std::vector<std::string>{kReady,
                                                      "Kopplungsanfrage mit PIN " + pin.substr(0, 2) + "**** an Server gesendet...",
                                                      "E2EE-Praxisschlüssel erfolgreich synchronisiert.",
                                                      "Kopplung erfolgreich abgeschlossen! Praxis: " + practice.practiceId}));
  // The latest entry carries success here and error after the refused PIN below.
  EXPECT_EQ(app.log().entries().front().type, LogLevel::success);
  EXPECT_EQ(rig.state().dump().find(pin), std::string::npos) << "the PIN is never shown";
  EXPECT_EQ(rig.state().dump().find("praxis-schluessel-0815"), std::string::npos);
  // The loops start with the new identity.
  for (BridgeLoop loop : {BridgeLoop::watcher, BridgeLoop::sessionFeed, BridgeLoop::heartbeat}) {
    // Each of the three loops is started with the practice and user of this pairing.
    ASSERT_TRUE(rig.loops->running(loop));
    EXPECT_EQ(rig.loops->runningWith(loop)->practiceId, practice.practiceId);
    EXPECT_EQ(rig.loops->runningWith(loop)->userId, practice.userId);
  }

  // The backend's own refusal text for a PIN used up.
  rig.onCore([&] { app.handleDisconnect(); });
  rig.run(app.handlePair(pin));
  EXPECT_EQ(rig.state()["pairingError"], "Ungültige oder abgelaufene PIN");
  EXPECT_EQ(rig.logTexts().back(), "Kopplungsfehler: Ungültige oder abgelaufene PIN");
  EXPECT_EQ(app.log().entries().front().type, LogLevel::error);
  EXPECT_EQ(rig.state()["isPaired"], false);
}

TEST_F(PairingWithBackend, WithoutACredentialStoreThePairingFailsAndNothingIsKept) {
  Practice practice = createPractice("praxis-schluessel-4711");
  AppRig rig(backend.base());
  App& app = rig.start();
  // Set after start, so only the key store during pairing fails.
  rig.credentials.unreachable = true;

  rig.run(app.handlePair(newPin(practice)));

  auto state = rig.state();
  // The fake store's failure text is shown, and nothing of the pairing is kept: no ids in the
  // settings, no key and no loop event.
  EXPECT_EQ(state["pairingError"], test::kFakeCredentialStoreDownText);
  EXPECT_EQ(state["isPaired"], false);
  EXPECT_EQ(state["screen"], "pairing");
  EXPECT_EQ(state["practiceId"], "");
  EXPECT_FALSE(rig.store.getItem("pvs_practiceId"));
  EXPECT_FALSE(rig.store.getItem("pvs_userId"));
  EXPECT_FALSE(rig.store.getItem("ksa_practice_key_" + practice.userId));
  EXPECT_TRUE(rig.credentials.items.empty());
  EXPECT_TRUE(rig.loops->events().empty());
  // The store failure adds no line of its own: only the ready line and the request line.
  EXPECT_EQ(rig.logTexts().size(), 2u) << "only the request line";

  // Once the store answers again, a new PIN pairs.
  rig.credentials.unreachable = false;
  rig.run(app.handlePair(newPin(practice)));
  EXPECT_EQ(rig.state()["isPaired"], true);
  EXPECT_EQ(rig.credentials.items.at("ksa_practice_key_" + practice.userId), "praxis-schluessel-4711");
}

// Sign-in, the chosen character set and the last exported codes survive unpairing, and the second
// pairing uses them.
TEST_F(PairingWithBackend, UnpairingAndPairingAgainKeepsSignInSettingsAndCodes) {
  Practice first = createPractice("schluessel-a");
  Practice second = createPractice("schluessel-b");
  AppRig rig(backend.base());
  rig.auth.passwords["praxis@example.org"] = "geheim-123";
  App& app = rig.start();
  rig.run(app.handleLogin("praxis@example.org", "geheim-123"));
  rig.run(app.handlePair(newPin(first)));
  rig.onCore([&] {
    app.setGdtEncoding("CP1252");
    // Reported directly, as a running loop would after an export.
    app.loopCallbacks().onExportedCodes({"SON", "EKG"});
    app.handleDisconnect();
  });
  // Unpairing stops the heartbeat loop.
  EXPECT_FALSE(rig.loops->running(BridgeLoop::heartbeat));

  rig.run(app.handlePair(newPin(second)));
  auto state = rig.state();
  EXPECT_EQ(state["isPaired"], true);
  EXPECT_EQ(state["practiceId"], second.practiceId);
  EXPECT_EQ(state["user"]["email"], "praxis@example.org");
  EXPECT_EQ(state["settings"]["gdtEncoding"], "CP1252");
  EXPECT_EQ(state["lastExportedAbbreviations"], (Json{"SON", "EKG"}));
  EXPECT_EQ(rig.loops->runningWith(BridgeLoop::sessionFeed)->practiceId, second.practiceId);
  EXPECT_EQ(rig.loops->runningWith(BridgeLoop::sessionFeed)->user->email, "praxis@example.org");
}

// A PIN that is not exactly six digits fails before any request and without a log line. A 404 gets
// a fixed text whatever its body; other statuses, and a 200 without a true success field, name the
// HTTP status; an error field in the body is shown as it stands; success with a missing or empty
// practiceId is "Server-Antwort unvollständig." and is not logged as a pairing error.
TEST(PairingFailures, EveryRefusalShowsItsTextAndSendsOnlyCleanPins) {
  struct Case {
    std::string pin;
    std::optional<std::string> answer;  // nothing: no request may reach the backend
    std::string shown;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"12345", std::nullopt, "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.", false},
      {"12a345", std::nullopt, "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.", false},
      {"1234567", std::nullopt, "Der Kopplungs-PIN muss genau 6 Ziffern enthalten.", false},
      {"123456", test::http_response("404 Not Found", "{}"), "Ungültiger oder abgelaufener PIN.", true},
      {"123456", test::http_response("404 Not Found", ""), "Ungültiger oder abgelaufener PIN.", true},
      {"123456", test::http_response("500 Internal Server Error", "{}"), "Kopplung fehlgeschlagen (HTTP 500).", true},
      {"123456", test::http_response("502 Bad Gateway", "<html>Proxy</html>", "text/html"), "Kopplung fehlgeschlagen (HTTP 502).", true},
      {"123456", test::http_response("200 OK", R"({"success":false})"), "Kopplung fehlgeschlagen (HTTP 200).", true},
      {"123456", test::http_response("200 OK", R"({"practiceId":"p","userId":"u"})"), "Kopplung fehlgeschlagen (HTTP 200).", true},
      {"123456", test::http_response("403 Forbidden", R"({"success":false,"error":"Gerät gesperrt"})"), "Gerät gesperrt", true},
      {"123456", test::http_response("200 OK", R"({"success":true,"userId":"u"})"), "Server-Antwort unvollständig.", false},
      {"123456", test::http_response("200 OK", R"({"success":true,"practiceId":"","userId":"u"})"), "Server-Antwort unvollständig.", false},
  };
  for (const auto& c : cases) {
    // A fresh server and rig per case, so request counts and logs start empty; a case with no
    // answer also asserts that no request arrived.
    test::CannedServer server([&](const std::string&) { return c.answer; });
    AppRig rig(server.base());
    App& app = rig.start();
    rig.run(app.handlePair(c.pin));
    auto state = rig.state();
    EXPECT_EQ(state["pairingError"], c.shown) << c.pin << " " << c.answer.value_or("");
    EXPECT_EQ(state["pairingLoading"], false);
    EXPECT_EQ(state["isPaired"], false);
    EXPECT_FALSE(rig.store.getItem("pvs_practiceId"));
    EXPECT_FALSE(rig.store.getItem("pvs_userId"));
    auto logs = rig.logTexts();
    if (!c.answer) {
      EXPECT_TRUE(server.requests().empty());
      EXPECT_EQ(logs.size(), 1u) << "nothing logged";
    } else {
      ASSERT_EQ(server.requests().size(), 1u);
      // Every case that reaches the server sends 123456, so the masked form is "12****".
      EXPECT_EQ(logs[1], "Kopplungsanfrage mit PIN 12**** an Server gesendet...");
      if (c.logged) {
        EXPECT_EQ(logs.back(), "Kopplungsfehler: " + c.shown);
      } else {
        EXPECT_EQ(logs.size(), 2u);
      }
    }
  }
}

TEST(PairingFailures, RequestCarriesTheCleanPinAndAnUnreachableBackendIsNamed) {
  test::CannedServer server([](const std::string&) {
    return test::http_response("200 OK", R"({"success":1,"practiceId":"praxis-9","userId":"user-9"})");
  });
  AppRig rig(server.base());
  App& app = rig.start();
  // Spaces, a dash and a tab are dropped, and the body carries "987654"; the answer's success of 1
  // counts as success, since pairing completes.
  rig.run(app.handlePair(" 98-76 54\t"));
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests()[0];
  EXPECT_EQ(request.rfind("POST /api/pvs/pair HTTP/1.1\r\n", 0), 0u) << request;
  Json body = Json::parse(request.substr(request.find("\r\n\r\n") + 4));
  EXPECT_EQ(body, (Json{{"pin", "987654"}, {"deviceId", "desktop-bridge-app"}, {"platform", "windows"}}));
  // An answer without a key stores none and says nothing about one.
  EXPECT_EQ(rig.state()["isPaired"], true);
  // The answer holds no practice key, so the credential store stays empty and no key line is
  // logged.
  EXPECT_TRUE(rig.credentials.items.empty());
  EXPECT_EQ(rig.logTexts(), (std::vector<std::string>{kReady, "Kopplungsanfrage mit PIN 98**** an Server gesendet...",
                                                      "Kopplung erfolgreich abgeschlossen! Praxis: praxis-9"}));

  // A free port with nothing listening, so the connection fails and its text is shown and logged.
  AppRig offline("http://127.0.0.1:" + std::to_string(test::free_port()));
  offline.start();
  offline.run(offline.app->handlePair("123456"));
  EXPECT_EQ(offline.state()["pairingError"],
            "Verbindung zum Velantrix-Server fehlgeschlagen. Bitte Internetverbindung prüfen.");
  EXPECT_EQ(offline.logTexts().back(),
            "Kopplungsfehler: Verbindung zum Velantrix-Server fehlgeschlagen. Bitte Internetverbindung prüfen.");
}

// A customToken in the answer is handed to the sign-in; the user appears only later, hence the
// wait. A failing token yields only an "Authentifizierungs-Hinweis" line, and the pairing still
// succeeds with an empty pairingError.
TEST(PairingFailures, ACustomTokenSignsInAndItsFailureIsOnlyAHint) {
  test::CannedServer server([](const std::string&) {
    return test::http_response("200 OK",
                               R"({"success":true,"practiceId":"praxis-3","userId":"user-3","customToken":"einmal-token"})");
  });
  {
    AppRig rig(server.base());
    App& app = rig.start();
    rig.run(app.handlePair("123456"));
    EXPECT_EQ(rig.auth.customTokens, std::vector<std::string>{"einmal-token"});
    ASSERT_TRUE(rig.waitUntil([](App& a) { return a.state().user.has_value(); }));
    auto logs = rig.logTexts();
    EXPECT_EQ(logs[2], "Firebase Authentifizierung via Custom Token erfolgreich.");
    EXPECT_EQ(logs[3], "Kopplung erfolgreich abgeschlossen! Praxis: praxis-3");
  }
  {
    AppRig rig(server.base());
    rig.auth.failCustomToken = "Token abgelaufen";
    App& app = rig.start();
    rig.run(app.handlePair("123456"));
    auto logs = rig.logTexts();
    EXPECT_EQ(logs[2], "Authentifizierungs-Hinweis: Token abgelaufen");
    EXPECT_EQ(logs[3], "Kopplung erfolgreich abgeschlossen! Praxis: praxis-3");
    EXPECT_EQ(rig.state()["isPaired"], true);
    EXPECT_EQ(rig.state()["pairingError"], "");
  }
}

}  // namespace
}  // namespace vx::core
