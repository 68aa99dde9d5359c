// The running bridge's loopback endpoint under abuse: pages of foreign origins and rebinding
// host names try to paste (none may), thousands of well-formed and malformed requests are each
// answered with one of the endpoint's answers, and idle connections mixed in hold a well-formed
// request up by no more than the read limit. Timings are reported; the assertions are about
// behaviour (the time bound is the read limit plus generous slack for the shared machine).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include "tests/support/bridge_environment.h"
#include "tests/support/reliability_load.h"
#include "tests/support/stub_tools.h"
#include "tests/support/tcp_client.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// kBound adds 100 ms to the read limit, so an answer behind an idle connection must arrive within
// 2100 ms plus kSlack, 3600 ms in all.
constexpr auto kReadLimit = 2000ms;
constexpr auto kBound = kReadLimit + 100ms;
// A sanitizer build on a shared two-core machine: scheduling alone can add a second.
constexpr auto kSlack = 1500ms;

// Takes the code from the status line, e.g. "HTTP/1.1 403 Forbidden" gives 403; an answer without
// such a line, an empty one included, gives -1, which no expectation accepts.
int status_of(const std::string& answer) {
  std::smatch m;
  static const std::regex line("^HTTP/1\\.1 ([0-9]{3}) ");
  return std::regex_search(answer, m, line) ? std::stoi(m[1]) : -1;
}

// The Origin header is left out when origin is empty, and Content-Length is the JSON body's byte
// count.
std::string paste_request(int port, const std::string& host, const std::string& origin, const std::string& text) {
  std::string body = "{\"text\":\"" + text + "\"}";
  std::string request = "POST /paste HTTP/1.1\r\nHost: " + host + "\r\n";
  if (!origin.empty()) request += "Origin: " + origin + "\r\n";
  (void)port;
  return request + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class LoopbackAbuse : public ::testing::Test {
 protected:
  // The recording stubs are registered before the bridge starts; the port is read from
  // VELANTRIX_LOOPBACK_PORT.
  void SetUp() override {
    tools_.add_recording("xclip");
    tools_.add_recording("xdotool");
    bridge_ = env_.start_bridge();
    port_ = std::stoi(std::getenv("VELANTRIX_LOOPBACK_PORT"));
  }
  std::string exchange(const std::string& request) { return tcp_exchange(port_, request); }

  BridgeEnvironment env_;
  StubTools tools_;
  std::unique_ptr<BridgeRun> bridge_;
  int port_ = 0;
};

TEST_F(LoopbackAbuse, ForeignOriginsAndRebindingHostsNeverPaste) {
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  // Each pair is host, then origin: foreign, "null", look-alike, wrong-scheme and wrong-port
  // origins against the bridge's own host; then foreign, rebinding or portless hosts without an
  // origin; and a wrong host or port with the allowed origin.
  const std::vector<std::pair<std::string, std::string>> attempts = {
      {own, "https://evil.example"},
      {own, "null"},
      {own, "https://app.velantrix.de.evil.example"},
      {own, "http://app.velantrix.de"},
      {own, "https://app.velantrix.de:8443"},
      {"evil.example:" + std::to_string(port_), ""},
      {"127.0.0.1.nip.io:" + std::to_string(port_), ""},
      {"localhost.:" + std::to_string(port_), ""},
      {"127.0.0.1", ""},
      {"127.0.0.1:1", "https://app.velantrix.de"},
      {"rebind.example:" + std::to_string(port_), "https://app.velantrix.de"},
  };
  int forbidden = 0;
  for (int i = 0; i < 1000; ++i) {
    // The 11 attempts are cycled, so each is sent 90 or 91 times; the numbered text would show
    // which request got through.
    const auto& [host, origin] = attempts[static_cast<std::size_t>(i) % attempts.size()];
    std::string answer = exchange(paste_request(port_, host, origin, "FREMD-" + std::to_string(i)));
    forbidden += status_of(answer) == 403;
    // A refused request must also carry no CORS allowance, whatever its status.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << host << " / " << origin;
    // The bridge is drained after every 100 exchanges, at i = 99, 199 and so on.
    if (i % 100 == 99) bridge_->drain();
  }
  // Two origins at once, one of them allowed, is no better.
  std::string twice = "POST /paste HTTP/1.1\r\nHost: " + own +
                      "\r\nOrigin: https://app.velantrix.de\r\nOrigin: https://evil.example\r\nContent-Length: 13\r\n\r\n{\"text\":\"x\"}";
  EXPECT_EQ(status_of(exchange(twice)), 403);
  // Every one of the 1000 attempts must have been answered 403, not refused in some other way.
  EXPECT_EQ(forbidden, 1000);
  EXPECT_EQ(tools_.calls(), std::vector<std::string>{}) << "nothing was pasted";

  // The stubs do record: the web app's own page pastes.
  EXPECT_EQ(status_of(exchange(paste_request(port_, own, "https://app.velantrix.de", "ERLAUBT"))), 200);
  // The one allowed paste must lead to exactly two recorded tool calls within 10 s, with the text
  // on xclip's stdin.
  EXPECT_TRUE(wait_until(*bridge_, [&] { return tools_.calls().size() == 2; }, 10s));
  EXPECT_EQ(tools_.recorded("xclip", "stdin"), "ERLAUBT");
}

TEST_F(LoopbackAbuse, TenThousandRequestsEachAnsweredAndIdleConnectionsHoldNoneUpPastTheReadLimit) {
  const int requests = 10000;
  const int idle_connections = load(10, 40);
  const std::string own = "127.0.0.1:" + std::to_string(port_);
  struct Case {
    std::string request;
    int status;  // expected; 0: any of the endpoint's answers
  };
  const std::vector<Case> well_formed = {
      {"GET / HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200},
      {"GET /ping HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 200},
      {"GET /status?x=1 HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 200},
      {"GET /health HTTP/1.1\r\nHost: " + own + "\r\nOrigin: https://app.velantrix.de\r\n\r\n", 200},
      {"OPTIONS /paste HTTP/1.1\r\nHost: " + own + "\r\nOrigin: https://app.velantrix.de\r\n\r\n", 204},
      {"GET /unknown HTTP/1.1\r\nHost: " + own + "\r\n\r\n", 404},
  };
  // A fixed seed makes the noise requests the same on every run.
  std::mt19937 random(12480);
  auto malformed = [&](int i) {
    std::string bytes;
    // Six kinds: random bytes, a bare method, invalid UTF-8 before the method and in Host, DELETE
    // on /paste, a second Host header, and a path of 20000 bytes.
    switch (i % 6) {
      case 0:  // noise
        for (int n = std::uniform_int_distribution<int>(1, 300)(random); n > 0; --n)
          bytes.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
        return bytes;
      case 1: return std::string("GET\r\n\r\n");
      case 2: return std::string("\xff\xfe GET /ping HTTP/1.1\r\nHost: \xc3\x28\r\n\r\n");
      case 3: return std::string("DELETE /paste HTTP/1.1\r\nHost: ") + own + "\r\n\r\n";
      case 4: return std::string("GET /ping HTTP/1.1\r\nHost: ") + own + "\r\nHost: evil.example\r\n\r\n";
      default: return "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: " + own + "\r\n\r\n";
    }
  };
  std::vector<double> latencies_ms;
  int wrong = 0;
  for (int i = 0; i < requests; ++i) {
    // Even i sends a well-formed case, odd i a malformed one, each list cycled by i/2: 5000 of
    // each, and every malformed kind comes 833 or 834 times.
    if (i % 2 == 0) {
      const Case& c = well_formed[static_cast<std::size_t>(i / 2) % well_formed.size()];
      auto start = Clock::now();
      std::string answer = exchange(c.request);
      // Only well-formed requests are timed, so the latencies hold 5000 entries.
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      if (status_of(answer) != c.status) {
        ++wrong;
        ADD_FAILURE() << c.request << " → " << answer.substr(0, 80);
      }
    } else {
      int status = status_of(exchange(malformed(i / 2)));
      // Malformed input passes with any of the endpoint's three answers; a missing status line
      // (-1) or any other code counts as wrong.
      if (status != 403 && status != 404 && status != 200) {
        ++wrong;
        ADD_FAILURE() << "malformed request " << i << " → status " << status;
      }
    }
    if (i % 500 == 499) bridge_->drain();
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(tools_.calls(), std::vector<std::string>{});
  std::sort(latencies_ms.begin(), latencies_ms.end());
  // With 5000 sorted latencies, p50 is index 2500 and p99 is index 4950.
  double p50 = latencies_ms[latencies_ms.size() / 2], p99 = latencies_ms[latencies_ms.size() * 99 / 100];

  // Idle connections: each holds the endpoint for its read limit, and no longer.
  double worst_ms = 0;
  for (int i = 0; i < idle_connections; ++i) {
    // The connection is opened before the timed request and goes out of scope only at the end of
    // the iteration.
    TcpClient idle(port_);
    auto start = Clock::now();
    std::string answer = exchange(well_formed[1].request);
    auto took = Clock::now() - start;
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(took).count());
    EXPECT_EQ(status_of(answer), 200);
    // The /ping answer must come within kBound + kSlack, 3600 ms, even with the idle connection
    // open.
    EXPECT_LE(took, kBound + kSlack);
    bridge_->drain();
  }
  EXPECT_EQ(bridge_->stop(), 0) << "the bridge is still running after it all";
  // The timings are only printed, never asserted; kBound is printed as 2100 ms.
  std::printf("LOOPBACK | %d requests (%zu well-formed): p50 %.2f ms, p99 %.2f ms | %d idle connections: worst "
              "well-formed answer %.0f ms (bound %lld ms)\n",
              requests, latencies_ms.size(), p50, p99, idle_connections, worst_ms,
              static_cast<long long>(kBound.count()));
}

}  // namespace
}  // namespace vx::test
