/*
 * Checks how PvsApiClient::callPvsApi turns every outcome into a PvsApiResponse of ok, status and
 * data: JSON, non-JSON, redirects, silence, refused connections and untrusted TLS. It also checks
 * how requests are built and how base addresses are resolved. Canned servers answer each request
 * with a fixed raw HTTP string and record what arrived, so a test can check both the handling of
 * the answer and the exact bytes sent. Client bundles a started runtime with one HttpClient and
 * blocks on each call.
 */
#include "core/cloud/pvs_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "core/runtime/core_runtime.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// One runtime and one HttpClient serve all calls of a test; a new PvsApiClient per call lets one
// Client address several servers.
struct Client {
  CoreRuntime runtime;
  HttpClient http{HttpClientOptions{2, 2000ms, 1, 1s}};
  Client() { runtime.start(); }
  PvsApiResponse call(const std::string& base, const std::string& endpoint, PvsRequestOptions options = {}) {
    PvsApiClient api(http, base);
    return runtime.run_blocking(api.callPvsApi(endpoint, std::move(options)));
  }
};

TEST(CallPvsApi, NormalisesWhatTheBackendAnswers) {
  struct Case {
    std::string answer;
    bool ok;
    int status;
    nlohmann::json data;
  };
  // Derived results: 204 or an empty 2xx body gives ok with {}. A non-JSON 2xx body keeps its
  // status but fails with kPvsAnswerNotJsonText. A non-2xx body that is not JSON becomes a JSON
  // string of the raw text, with the invalid byte 0xff replaced by U+FFFD (bytes ef bf bd). A JSON
  // error body is passed through unchanged.
  const std::vector<Case> cases = {
      {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, 204, nlohmann::json::object()},
      {test::http_response("200 OK", R"({"success":true,"sessions":[]})"),
       true,
       200,
       {{"success", true}, {"sessions", nlohmann::json::array()}}},
      {test::http_response("201 Created", "[1,2]"), true, 201, {1, 2}},
      // 2xx that is not JSON is a page of something in between, not the backend's answer: a
      // failure, and the request is not sent again (see below). An empty 2xx body is {}.
      {test::http_response("200 OK", "<html>ok</html>", "text/html"), false, 200, {{"error", kPvsAnswerNotJsonText}}},
      {test::http_response("201 Created", "ok"), false, 201, {{"error", kPvsAnswerNotJsonText}}},
      {test::http_response("200 OK", ""), true, 200, nlohmann::json::object()},
      // A redirect is not followed (it would come back here): a failure with its status.
      {"HTTP/1.1 302 Found\r\nLocation: /down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false, 302, ""},
      {"HTTP/1.1 307 Temporary Redirect\r\nLocation: /down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", false,
       307, ""},
      {test::http_response("500 Internal Server Error", "<html><body>Fehler</body></html>", "text/html"), false, 500,
       "<html><body>Fehler</body></html>"},
      {test::http_response("404 Not Found", ""), false, 404, ""},
      {test::http_response("502 Bad Gateway", "bad \xff gateway", "text/plain"), false, 502,
       "bad \xef\xbf\xbd gateway"},
      {test::http_response("403 Forbidden", R"({"error":"Benutzer gehört nicht zu dieser Praxis"})"),
       false,
       403,
       {{"error", "Benutzer gehört nicht zu dieser Praxis"}}},
  };
  Client client;
  for (const auto& c : cases) {
    // A new server per case, so requests() counts only this case's traffic.
    test::CannedServer server([&](const std::string&) { return c.answer; });
    PvsRequestOptions post{"POST", nlohmann::json{{"pin", "123456"}}, {}};
    auto response = client.call(server.base(), "/api/pvs/pair", post);
    EXPECT_EQ(response.ok, c.ok) << c.answer;
    EXPECT_EQ(response.status, c.status) << c.answer;
    EXPECT_EQ(response.data, c.data) << c.answer;
    // Exactly one request arrives even for 5xx and redirects, so the client never retries or
    // follows.
    EXPECT_EQ(server.requests().size(), 1u) << "sent once: " << c.answer;
  }
}

TEST(CallPvsApi, NoAnswerBecomesTheGermanConnectionText) {
  Client client;
  const nlohmann::json connection_failed = {{"error", kPvsConnectionFailedText}};

  // Status 0 is how the response reports that no HTTP answer came at all.
  int closed_port = test::free_port();  // nobody listens there
  auto refused = client.call("http://127.0.0.1:" + std::to_string(closed_port), "/api/pvs/heartbeat",
                             {"POST", nlohmann::json::object(), {}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.data, connection_failed);

  // Accepts and reads the request, then never answers: the low-speed limit ends the wait.
  test::CannedServer silent([](const std::string&) { return std::nullopt; });
  // The 20 s bound checks the silent server ends the call well before the test would otherwise
  // hang.
  auto start = std::chrono::steady_clock::now();
  auto hung = client.call(silent.base(), "/api/pvs/session?practiceId=p");
  EXPECT_EQ(hung.status, 0);
  EXPECT_EQ(hung.data, connection_failed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);

  // The .invalid top-level domain never resolves, so this fails at name lookup.
  auto unresolvable =
      client.call("http://no-such-host.invalid", "/api/pvs/pair", {"POST", nlohmann::json::object(), {}});
  EXPECT_EQ(unresolvable.data, connection_failed);

  // An empty base with an absolute ftp endpoint is refused before anything is sent, with its own
  // text rather than the connection text.
  auto not_http = client.call("", "ftp://127.0.0.1/api/pvs/pair");
  EXPECT_EQ(not_http.status, 0);
  EXPECT_EQ(not_http.data, (nlohmann::json{{"error", "Nur http- und https-Adressen sind erlaubt"}}));
}

// TLS peers are verified: a server with a certificate no authority signed gets no request.
TEST(CallPvsApi, AnUntrustedCertificateIsNoAnswer) {
  test::TempDir dir;
  const std::string key = (dir / "key.pem").string(), cert = (dir / "cert.pem").string();
  auto made =
      test::run_process({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                         "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  int port = test::free_port();
  test::RunningProcess server(
      {"openssl", "s_server", "-accept", std::to_string(port), "-cert", cert, "-key", key, "-www"});
  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  // The server is up and speaks TLS: curl answers when told to skip the check.
  test::ProcessResult insecure;
  // Polls up to 100 times, 50 ms apart, until s_server answers; -k makes curl skip verification,
  // proving the server itself is up.
  for (int i = 0; i < 100; ++i) {
    insecure = test::run_process({"curl", "-sk", "-o", "/dev/null", "-w", "%{http_code}", url + "/"});
    if (insecure.out == "200") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(insecure.out, "200");

  Client client;
  auto response = client.call(url, "/api/pvs/pair", {"POST", nlohmann::json{{"pin", "123456"}}, {}});
  EXPECT_FALSE(response.ok);
  EXPECT_EQ(response.status, 0);
  // A refused certificate looks the same as no answer: status 0 and the connection text.
  EXPECT_EQ(response.data, (nlohmann::json{{"error", kPvsConnectionFailedText}}));
}

TEST(CallPvsApi, SendsTheDefaultHeadersTheCallersHeadersAndABodyOnlyWhenNotGet) {
  test::CannedServer server([](const std::string&) { return test::http_response("200 OK", "{}"); });
  Client client;
  // The trailing slashes on the base do not double the path. The query goes out as given, not
  // re-encoded. The GET body is dropped. The lowercase accept header replaces the default Accept.
  client.call(server.base() + "//", "/api/pvs/session?practiceId=a%20b",
              {"GET", nlohmann::json{{"ignored", true}}, {{"accept", "text/plain"}, {"X-Trace", "1"}}});
  // An absolute endpoint overrides the base, so the https base given here is never contacted.
  client.call("https://unused.example", server.base() + "/api/pvs/session",
              {"PATCH", nlohmann::json{{"sessionId", "s1"}, {"status", "synced"}, {"exportedCodes", {"EKG"}}}, {}});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);

  const std::string& get = requests[0];
  EXPECT_EQ(get.rfind("GET /api/pvs/session?practiceId=a%20b HTTP/1.1\r\n", 0), 0u) << get;
  EXPECT_NE(get.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(get.find("\r\naccept: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(get.find("Accept: application/json"), std::string::npos) << "the caller's header replaces the default";
  EXPECT_NE(get.find("\r\nX-Trace: 1\r\n"), std::string::npos);
  EXPECT_EQ(get.find("ignored"), std::string::npos) << "a GET carries no body";
  EXPECT_EQ(get.find("Content-Length"), std::string::npos);

  const std::string& patch = requests[1];
  EXPECT_EQ(patch.rfind("PATCH /api/pvs/session HTTP/1.1\r\n", 0), 0u) << patch;
  EXPECT_NE(patch.find("\r\nAccept: application/json\r\n"), std::string::npos);
  // The body is serialised with keys in sorted order, as nlohmann::json objects are by default.
  EXPECT_EQ(patch.substr(patch.find("\r\n\r\n") + 4),
            R"({"exportedCodes":["EKG"],"sessionId":"s1","status":"synced"})");
}

TEST(CallPvsApi, BaseAddress) {
  // Trailing slashes are stripped; an empty or non-http base falls back to the default; an
  // absolute endpoint wins over the base.
  EXPECT_EQ(resolveApiBaseUrl("http://127.0.0.1:8787///", "https://prod.example"), "http://127.0.0.1:8787");
  EXPECT_EQ(resolveApiBaseUrl("https://staging.example/", "https://prod.example"), "https://staging.example");
  EXPECT_EQ(resolveApiBaseUrl("", "https://prod.example"), "https://prod.example");
  EXPECT_EQ(resolveApiBaseUrl("ftp://x", "https://prod.example"), "https://prod.example");
  EXPECT_EQ(buildPvsRequest("http://b", "/api/pvs/pair", {}).url, "http://b/api/pvs/pair");
  EXPECT_EQ(buildPvsRequest("http://b", "https://other/api/pvs/pair", {}).url, "https://other/api/pvs/pair");
}

}  // namespace
}  // namespace vx::core
