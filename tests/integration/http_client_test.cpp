#include "core/runtime/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "host/app/bridge_services.h"
#include "tests/support/canned_http_server.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

// A peer that sends a byte of body every 200 ms never falls under the stall limit (1 byte/s):
// only the deadline of the whole request ends the wait. Its answer would take 48 s in all.
TEST(HttpClient, ATricklingAnswerEndsAtTheDeadline) {
  const std::string answer = test::http_response("200 OK", std::string(240, 'x'));
  test::CannedServer trickling([&](const std::string&) { return answer; }, 200ms);

  // The deadline as the running bridge sets it: VELANTRIX_HTTP_TIME_LIMIT seconds.
  ::setenv("VELANTRIX_HTTP_TIME_LIMIT", "2", 1);
  HttpClientOptions options = host::bridge_http_options();
  ::unsetenv("VELANTRIX_HTTP_TIME_LIMIT");
  HttpClient http(options);

  auto started = std::chrono::steady_clock::now();
  HttpResult result = http.perform({"GET", trickling.base() + "/api/pvs/session?practiceId=p", {}, std::nullopt});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.failure, HttpFailure::no_response);
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 8s);
}

TEST(HttpClient, AnAnswerAbove16MiBIsRefused) {
  constexpr std::size_t kLimit = 16 * 1024 * 1024;
  const std::string fits(kLimit, 'a');
  const std::string above(kLimit + 1, 'a');
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
  struct Case {
    const char* what;
    std::string answer;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"announced length at the limit", test::http_response("200 OK", fits), false},
      {"announced length above the limit", test::http_response("200 OK", above), true},
      // No length: the body ends when the peer closes, so only the bytes themselves can tell.
      {"unannounced body above the limit", head + "\r\n" + above, true},
      {"a huge error page", test::http_response("502 Bad Gateway", above, "text/html"), true},
  };
  HttpClient http;
  for (const auto& c : cases) {
    test::CannedServer server([&](const std::string&) { return c.answer; });
    HttpResult result = http.perform({"POST", server.base() + "/api/pvs/session", {}, std::string("{}")});
    if (c.refused) {
      EXPECT_FALSE(result.response) << c.what;
      EXPECT_EQ(result.failure, HttpFailure::other) << c.what;
      EXPECT_EQ(result.message, kHttpAnswerTooLargeText) << c.what;
    } else {
      ASSERT_TRUE(result.response) << c.what << ": " << result.message;
      EXPECT_EQ(result.response->body.size(), kLimit) << c.what;
    }
  }
}

// A redirect is the answer: nothing is sent to where it points, for any method and status.
TEST(HttpClient, ARedirectIsNotFollowed) {
  test::CannedServer elsewhere(
      [](const std::string&) { return test::http_response("200 OK", "<html>Anmeldung</html>", "text/html"); });
  for (int status : {301, 302, 303, 307, 308}) {
    const std::string redirect = "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + elsewhere.base() +
                                 "/down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    test::CannedServer server([&](const std::string&) { return redirect; });
    HttpClient http;
    for (const char* method : {"POST", "PATCH", "GET"}) {
      std::optional<std::string> body;
      if (std::string(method) != "GET") body = "{\"sessionId\":\"s1\"}";
      HttpResult result = http.perform({method, server.base() + "/api/pvs/session", {}, body});
      ASSERT_TRUE(result.response) << status << " " << method << ": " << result.message;
      EXPECT_EQ(result.response->status, status) << method;
    }
    EXPECT_EQ(server.requests().size(), 3u) << status;
  }
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace vx::core
