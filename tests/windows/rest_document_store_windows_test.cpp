// The REST document store as the Windows bridge uses it — WinHTTP under Wine — against the
// Firestore emulator, a native program that with_firestore_emulator.sh starts and names in
// FIRESTORE_EMULATOR_HOST. The writes go out as the emulator's owner (which the access rules
// let through), except where the rules are what is tested; documents are read back over the
// same REST API.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/firestore_rest_json.h"
#include "core/cloud/rest_document_store.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// Project id shared by the store's config and by the test's own emulator URLs, so both address the
// same database.
constexpr const char* kProject = "demo-bridge";
// Prefix the store puts before every write error; the failure test matches this prefix followed by
// the specific reason.
constexpr const char* kWriteFailed = "Speichern in den Cloud-Dokumenten fehlgeschlagen: ";

// A fixed token: "owner" is the emulator's administrator; none is an anonymous caller.
class FixedToken final : public IdTokenProvider {
 public:
  explicit FixedToken(std::optional<std::string> token) : token_(std::move(token)) {}
  // The bool argument is ignored and the result is always a success; a nullopt token is a
  // successful answer without a token, not an error.
  asio::awaitable<IdTokenResult> idToken(bool) override { co_return IdTokenResult::success(token_); }

 private:
  std::optional<std::string> token_;
};

// Requests built here carry the owner token and go through the plain HttpClient, so clearing and
// reading back never depend on the store under test.
HttpRequest ownerRequest(std::string method, std::string url) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", "Bearer owner");
  return request;
}

class RestDocumentStoreWindowsTest : public ::testing::Test {
 protected:
  // Skips when FIRESTORE_EMULATOR_HOST is unset or empty, showing
  // VX_TEST_FIRESTORE_EMULATOR_MISSING as the reason if it is set.
  void SetUp() override {
    const char* host = std::getenv("FIRESTORE_EMULATOR_HOST");
    if (!host || !*host) {
      const char* why = std::getenv("VX_TEST_FIRESTORE_EMULATOR_MISSING");
      GTEST_SKIP() << "Firestore emulator not available: "
                   << (why ? why
                           : "FIRESTORE_EMULATOR_HOST is not set (tests/windows/with_firestore_emulator.sh sets it)");
    }
    config.projectId = kProject;
    config.firestoreEmulatorHost = host;
    base = "http://" + std::string(host);
    // Deletes every document of the project, so each test starts empty; anything but a 200 stops
    // the test, since leftovers would change what read returns.
    auto cleared = http.perform(
        ownerRequest("DELETE", base + "/emulator/v1/projects/" + kProject + "/databases/(default)/documents"));
    ASSERT_TRUE(cleared.response && cleared.response->status == 200) << cleared.message;
    runtime.start();
  }
  void TearDown() override { runtime.stop(); }

  // Returns nullopt on 404 and throws when no HTTP answer came at all; otherwise the REST "fields"
  // map is turned back into plain JSON, and a document without fields reads as {}.
  std::optional<nlohmann::json> read(const std::string& path) {
    auto result =
        http.perform(ownerRequest("GET", base + "/v1/projects/" + kProject + "/databases/(default)/documents/" + path));
    if (!result.response) throw std::runtime_error("no answer: " + result.message);
    if (result.response->status == 404) return std::nullopt;
    auto document = nlohmann::json::parse(result.response->body);
    return fromRestFields(document.value("fields", nlohmann::json::object()));
  }

  CloudConfig config;
  std::string base;
  CoreRuntime runtime;
  HttpClient http;
  FixedToken owner{"owner"};
  FixedToken anonymous{std::nullopt};
};

TEST_F(RestDocumentStoreWindowsTest, SetUpdateAndMergeReadBack) {
  auto store = restDocumentStoreFactory(http)(config, owner, runtime.executor());
  const std::string path = "practices/p1/pvsSessions/s1";
  // The record covers umlauts and the euro sign, a 13-digit integer, a double, null, a bool, an
  // empty list and an empty object, so each value kind must survive the REST encoding.
  auto record = nlohmann::ordered_json::parse(R"({"sessionId":"s1","status":"pending",
      "patient":{"lastName":"Müller","tags":["ä","€"]},"exportTimestamp":1714636800000,"ratio":0.25,
      "failureReason":null,"open":false,"exportedCodes":[],"empty":{}})");
  auto done = runtime.run_blocking(store->setDocument(path, record));
  ASSERT_TRUE(done.ok()) << done.error();
  // Dumping and reparsing turns the ordered_json into nlohmann::json, whose comparison ignores key
  // order.
  EXPECT_EQ(read(path), nlohmann::json::parse(record.dump()));

  // Update replaces only the named fields: status becomes "synced" and exportedCodes goes from []
  // to ["SONO"].
  done = runtime.run_blocking(
      store->updateDocument(path, nlohmann::ordered_json::parse(R"({"status":"synced","exportedCodes":["SONO"]})")));
  ASSERT_TRUE(done.ok()) << done.error();
  // Merge adds firstName inside patient while lastName and tags stay, as the expectation below
  // shows.
  done = runtime.run_blocking(
      store->mergeDocument(path, nlohmann::ordered_json::parse(R"({"patient":{"firstName":"Jürgen"}})")));
  ASSERT_TRUE(done.ok()) << done.error();
  auto written = *read(path);
  EXPECT_EQ(written["status"], "synced");
  EXPECT_EQ(written["exportedCodes"], nlohmann::json::parse(R"(["SONO"])"));
  EXPECT_EQ(written["patient"],
            nlohmann::json::parse(R"({"lastName":"Müller","tags":["ä","€"],"firstName":"Jürgen"})"));
  // 1714636800000 is beyond 32 bits; it must come back as the same integer, not as a rounded or
  // textual value.
  EXPECT_EQ(written["exportTimestamp"], 1714636800000);
}

TEST_F(RestDocumentStoreWindowsTest, FailuresAndTheLiveQuerySayWhatHappened) {
  auto store = restDocumentStoreFactory(http)(config, owner, runtime.executor());
  // An update of a document that does not exist must fail and must not create it, which the read
  // below confirms.
  auto missing = runtime.run_blocking(store->updateDocument("practices/p1/pvsSessions/none", {{"status", "x"}}));
  EXPECT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with(std::string(kWriteFailed) + "Das Dokument existiert nicht"))
      << missing.error();
  EXPECT_FALSE(read("practices/p1/pvsSessions/none"));

  // A store whose token provider yields no token; the emulator's rules refuse the write, and the
  // message must carry "Zugriff verweigert".
  auto refusing = restDocumentStoreFactory(http)(config, anonymous, runtime.executor());
  auto refused = runtime.run_blocking(refusing->setDocument("practices/p1/pvsSessions/s1", {{"a", 1}}));
  EXPECT_TRUE(refused.error().starts_with(std::string(kWriteFailed) + "Zugriff verweigert")) << refused.error();

  // Filled by the error callback; it is only read through run_blocking, so both sides use it on
  // the core thread.
  std::vector<std::string> errors;  // core thread only
  Subscription subscription;
  // listen is called inside a coroutine on the runtime, so the subscription is set up on the core
  // thread.
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    subscription = store->listen(
        "practices/p1/pvsSessions", "status", "completed", [](const QuerySnapshot&) {},
        [&](const std::string& message) { errors.push_back(message); });
    co_return;
  }());
  // Gives the error callback time to arrive; exactly one report, kLiveQueryUnavailableText, is
  // expected.
  std::this_thread::sleep_for(200ms);
  auto reported = runtime.run_blocking([&]() -> asio::awaitable<std::vector<std::string>> { co_return errors; }());
  EXPECT_EQ(reported, std::vector<std::string>{kLiveQueryUnavailableText});
}

}  // namespace
}  // namespace vx::core
