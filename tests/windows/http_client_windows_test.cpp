// The HTTP client's WinHTTP transfer against real servers on 127.0.0.1: small servers this
// program opens itself for the misbehaving peers, and the reference practice backend (a native
// Linux program that with_practice_backend.sh starts and names in VX_TEST_PRACTICE_BACKEND).
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/byte_source.h"
#include "core/runtime/http_client.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// An HTTP server on a free 127.0.0.1 port that answers every request with canned bytes, or
// never (nullopt). Records each request (head and body). With a `byte_interval` the head of the
// answer goes at once and its body trickles out one byte per interval.
class LoopbackServer {
 public:
  using Responder = std::function<std::optional<std::string>(const std::string& request)>;

  // Binding to port 0 lets the system pick a free port; base() reads back the one it chose.
  explicit LoopbackServer(Responder respond, std::chrono::milliseconds byte_interval = {})
      : respond_(std::move(respond)),
        byte_interval_(byte_interval),
        acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // The accept loop runs on io_ in the server's own thread, so a test thread can block in the
    // client while this side answers.
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stopping io_ ends every pending coroutine, including connections held open for 24 h, so join
  // returns promptly; thread_ is declared last so io_ and acceptor_ exist before it starts.
  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      // Each connection gets its own coroutine, so a connection that is never answered does not
      // block the next accept.
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      std::string data;
      // async_read_until returns the count up to and including the blank line, so head is the
      // offset where the body begins.
      const std::size_t head =
          co_await asio::async_read_until(socket, asio::dynamic_buffer(data), "\r\n\r\n", asio::use_awaitable);
      std::size_t length = 0;
      const std::string head_text = lower(data.substr(0, head));
      // The header name is 17 bytes with its leading CRLF, so at + 17 lands on the value; stoul
      // skips the space and stops at the CR, e.g. "\r\ncontent-length: 18\r\n" gives 18.
      if (auto at = head_text.find("\r\ncontent-length:"); at != std::string::npos)
        length = std::stoul(head_text.substr(at + 17));
      // The first read may already have taken part or all of the body; only the missing rest is
      // read, so a request ends exactly at head + length.
      if (data.size() < head + length)
        co_await asio::async_read(socket, asio::dynamic_buffer(data),
                                  asio::transfer_exactly(head + length - data.size()), asio::use_awaitable);
      {
        std::lock_guard lock(mutex_);
        // Recorded before answering, so requests() also sees requests that are never answered.
        requests_.push_back(data);
      }
      std::optional<std::string> answer = respond_(data);
      asio::steady_timer timer(io_);
      if (!answer) {
        // Accepted and read, never answered: held until the server ends.
        timer.expires_after(24h);
        co_await timer.async_wait(asio::use_awaitable);
        co_return;
      }
      // A zero interval sends the whole answer in one write.
      if (byte_interval_ == std::chrono::milliseconds{}) {
        co_await asio::async_write(socket, asio::buffer(*answer), asio::use_awaitable);
      } else {
        // The head goes out in one piece, so the client gets its status and headers at once and
        // waits only on the body.
        const std::size_t body = answer->find("\r\n\r\n") + 4;
        co_await asio::async_write(socket, asio::buffer(answer->data(), body), asio::use_awaitable);
        for (std::size_t i = body; i < answer->size(); ++i) {
          timer.expires_after(byte_interval_);
          co_await timer.async_wait(asio::use_awaitable);
          co_await asio::async_write(socket, asio::buffer(answer->data() + i, 1), asio::use_awaitable);
        }
      }
      // Shutting the socket down marks the end of the stream, which is the only end an answer
      // without Content-Length has.
      socket.shutdown(tcp::socket::shutdown_both);
    } catch (const std::exception&) {
      // The client went away; nothing more to serve.
    }
  }

  Responder respond_;
  std::chrono::milliseconds byte_interval_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

std::string http_response(const std::string& status_line, const std::string& body,
                          const std::string& extra_headers = "") {
  // The length is taken from the body itself and Connection: close ends every exchange after one
  // answer.
  return "HTTP/1.1 " + status_line +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "Connection: close\r\n\r\n" + body;
}

// Assumes the request has a blank line; everything after it is the body.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// A streamed body of `size` bytes of a fixed pattern, or one whose making fails after `fail_at`.
class PatternSource : public ByteSource {
 public:
  explicit PatternSource(std::uint64_t size, std::optional<std::uint64_t> fail_at = std::nullopt)
      : size_(size), fail_at_(fail_at) {}
  // The byte at an offset depends only on that offset and repeats every 251 bytes, not at a power
  // of two, so a piece shifted by a power-of-two buffer size does not match itself.
  static std::uint8_t at(std::uint64_t i) { return static_cast<std::uint8_t>((i * 31 + 7) % 251); }
  std::uint64_t size() const override { return size_; }
  // Fills out from the current offset until out is full or size_ is reached and returns how many
  // bytes it wrote; 0 means the body is complete.
  std::size_t read(std::span<std::uint8_t> out) override {
    std::size_t n = 0;
    for (; n < out.size() && offset_ < size_; ++n, ++offset_) {
      // Throws on reaching fail_at, after earlier calls have already handed out every byte before
      // it.
      if (fail_at_ && offset_ == *fail_at_) throw std::runtime_error("Anhang nicht lesbar: Zugriff verweigert");
      out[n] = at(offset_);
    }
    return n;
  }
  // Lets the client read the body again from byte 0; fail_at applies again on each pass.
  void restart() override { offset_ = 0; }

 private:
  std::uint64_t size_;
  std::optional<std::uint64_t> fail_at_;
  std::uint64_t offset_ = 0;
};

// A redirect is the answer: nothing is sent to where it points.
TEST(HttpClientWindows, ARedirectIsHandedBackNotFollowed) {
  LoopbackServer elsewhere([](const std::string&) { return http_response("200 OK", "{\"ok\":true}"); });
  // A fresh server for each status; for each one, three methods are sent, with a body only for
  // POST and PATCH.
  for (int status : {301, 302, 303, 307, 308}) {
    const std::string redirect = "HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + elsewhere.base() +
                                 "/down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    LoopbackServer server([&](const std::string&) { return redirect; });
    HttpClient http;
    for (const char* method : {"POST", "PATCH", "GET"}) {
      std::optional<std::string> body;
      if (std::string(method) != "GET") body = "{\"sessionId\":\"s1\"}";
      HttpResult result = http.perform({method, server.base() + "/api/pvs/session", {}, body});
      ASSERT_TRUE(result.response) << status << " " << method << ": " << result.message;
      EXPECT_EQ(result.response->status, status) << method;
    }
    // Exactly three requests per server: none repeated, none retried on the redirect.
    EXPECT_EQ(server.requests().size(), 3u) << status;
  }
  // No client request ever reached the server the Location header names.
  EXPECT_TRUE(elsewhere.requests().empty());
}

// Every request ends by its deadline, whatever the peer does; none of these is an answer.
TEST(HttpClientWindows, APeerThatDoesNotAnswerEndsAtTheDeadline) {
  const std::string trickled = http_response("200 OK", std::string(240, 'x'));
  struct Case {
    const char* what;
    LoopbackServer::Responder respond;
    std::chrono::milliseconds byte_interval;
  };
  const std::vector<Case> cases = {
      {"accepts and never answers", [](const std::string&) { return std::nullopt; }, {}},
      // One byte every 200 ms never falls under the stall limit; the whole answer would take 48 s.
      {"trickles its answer", [&](const std::string&) { return trickled; }, 200ms},
  };
  HttpClientOptions options;
  options.time_limit = 2s;
  HttpClient http(options);
  for (const auto& c : cases) {
    LoopbackServer server(c.respond, c.byte_interval);
    const auto started = std::chrono::steady_clock::now();
    HttpResult result = http.perform({"GET", server.base() + "/api/pvs/session?practiceId=p", {}, std::nullopt});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(result.response) << c.what;
    EXPECT_EQ(result.failure, HttpFailure::no_response) << c.what << ": " << result.message;
    // The time limit is 2 s, so the request must not end well before it (1.9 s allows for timer
    // granularity) nor long after it.
    EXPECT_GE(took, 1900ms) << c.what;
    EXPECT_LT(took, 8s) << c.what;
  }
}

TEST(HttpClientWindows, ANobodyListeningPortIsNoResponse) {
  std::string base;
  {
    // The server is destroyed at the end of the block, so its port is closed when the request is
    // made and the connection is refused.
    LoopbackServer gone([](const std::string&) { return std::nullopt; });
    base = gone.base();
  }
  HttpClient http;
  HttpResult result = http.perform({"GET", base + "/", {}, std::nullopt});
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.failure, HttpFailure::no_response) << result.message;
  EXPECT_FALSE(result.message.empty());
}

TEST(HttpClientWindows, AnAnswerAboveTheLimitIsRefused) {
  // The limit is inclusive: an answer of 1000 bytes passes, one of 1001 is refused.
  constexpr std::size_t kLimit = 1000;
  const std::string fits(kLimit, 'a');
  const std::string above(kLimit + 1, 'a');
  struct Case {
    const char* what;
    std::string answer;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"announced length at the limit", http_response("200 OK", fits), false},
      {"announced length above the limit", http_response("200 OK", above), true},
      // No length: the body ends when the peer closes, so only the bytes themselves can tell.
      {"unannounced body above the limit", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + above, true},
      {"a huge error page", http_response("502 Bad Gateway", above), true},
  };
  HttpClientOptions options;
  options.max_answer_bytes = kLimit;
  HttpClient http(options);
  for (const auto& c : cases) {
    LoopbackServer server([&](const std::string&) { return c.answer; });
    HttpResult result = http.perform({"POST", server.base() + "/api/pvs/session", {}, std::string("{}")});
    if (c.refused) {
      EXPECT_FALSE(result.response) << c.what;
      // A refusal counts as "other", not as no_response, since the peer did answer, and carries
      // the fixed text.
      EXPECT_EQ(result.failure, HttpFailure::other) << c.what;
      EXPECT_EQ(result.message, kHttpAnswerTooLargeText) << c.what;
    } else {
      ASSERT_TRUE(result.response) << c.what << ": " << result.message;
      EXPECT_EQ(result.response->body, fits) << c.what;
    }
  }
}

// A streamed body of several pieces arrives byte for byte, announced with its length, together
// with the request's own headers; a source that fails ends the request with its text.
TEST(HttpClientWindows, AStreamedBodyArrivesIntact) {
  LoopbackServer server([](const std::string&) { return http_response("201 Created", "{\"success\":true}"); });
  HttpClient http;
  // 1536 KiB plus 17, i.e. 1,572,881 bytes; the odd 17 bytes leave a partial final read whatever
  // even buffer size the client uses.
  constexpr std::uint64_t kSize = 1536 * 1024 + 17;

  HttpRequest request{"PUT",
                      server.base() + "/upload?name=anhang.bin",
                      {{"Content-Type", "application/octet-stream"}, {"X-Goog-Meta-Praxis", "Dr. Müller"}},
                      std::nullopt,
                      std::make_shared<PatternSource>(kSize)};
  HttpResult result = http.perform(request);
  ASSERT_TRUE(result.response) << result.message;
  EXPECT_EQ(result.response->status, 201);
  EXPECT_EQ(result.response->body, "{\"success\":true}");
  ASSERT_EQ(server.requests().size(), 1u);
  const std::string sent = server.requests()[0];
  // rfind with position 0 checks only for a match at the very start, so this asserts the request
  // line.
  EXPECT_EQ(sent.rfind("PUT /upload?name=anhang.bin HTTP/1.1\r\n", 0), 0u) << sent.substr(0, 200);
  // Lowered because the client may send the header name in any case; the value must equal the full
  // size.
  EXPECT_NE(lower(sent).find("\r\ncontent-length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
  EXPECT_NE(sent.find("\r\nX-Goog-Meta-Praxis: Dr. Müller\r\n"), std::string::npos);
  const std::string body = body_of(sent);
  ASSERT_EQ(body.size(), kSize);
  std::uint64_t wrong = 0;
  // Counts the mismatches instead of asserting each byte, so a broken upload gives one failure
  // rather than millions.
  for (std::uint64_t i = 0; i < kSize; ++i) wrong += static_cast<std::uint8_t>(body[i]) != PatternSource::at(i);
  EXPECT_EQ(wrong, 0u);

  // The source fails at 716,800 bytes, inside the body, after part of it has been sent.
  request.bodySource = std::make_shared<PatternSource>(kSize, 700 * 1024);
  result = http.perform(request);
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.failure, HttpFailure::body);
  // The source's own exception text becomes the message, and the failure is classed as a body
  // failure.
  EXPECT_EQ(result.message, "Anhang nicht lesbar: Zugriff verweigert");
}

// The reference practice backend, through the awaitable interface the bridge uses: JSON in
// both directions, UTF-8 intact, and the coroutine resumed on the thread that awaited.
TEST(HttpClientWindowsPracticeBackend, GetAndPostWithJson) {
  const char* base = std::getenv("VX_TEST_PRACTICE_BACKEND");
  // An unset or empty variable skips the test, with the reason the script left in the MISSING
  // variable if there is one.
  if (!base || !*base) {
    const char* why = std::getenv("VX_TEST_PRACTICE_BACKEND_MISSING");
    GTEST_SKIP() << "reference practice backend not available: "
                 << (why ? why
                         : "VX_TEST_PRACTICE_BACKEND is not set (tests/windows/with_practice_backend.sh sets it)");
  }
  const std::string url = base;
  const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};

  asio::io_context core;
  HttpClient http;
  std::vector<HttpResult> results;
  std::vector<bool> on_core;
  // Built outside the coroutines: GCC 12 miscompiles braced aggregates inside them.
  auto request = [&](const char* method, const std::string& path, std::optional<std::string> body) {
    // JSON content-type only when there is a body; a GET goes with no extra headers.
    return HttpRequest{method, url + path, body ? json : decltype(json){}, std::move(body)};
  };
  auto await = [&](HttpRequest request) -> asio::awaitable<void> {
    results.push_back(co_await http.send(std::move(request)));
    // Records whether the coroutine resumed on core's thread after the client's send completed.
    on_core.push_back(core.get_executor().running_in_this_thread());
  };
  const std::string practice_body = nlohmann::json{{"name", "Praxis Dr. Müller – Görlitz"}}.dump();
  asio::co_spawn(
      core,
      [&]() -> asio::awaitable<void> {
        co_await await(request("POST", "/admin/practices", practice_body));
        // The created practice's id feeds the next request, so the second GET asks about a
        // practice that exists.
        const auto practice = nlohmann::json::parse(results.back().response->body);
        co_await await(
            request("GET", "/api/pvs/session?practiceId=" + practice["practiceId"].get<std::string>(), std::nullopt));
        co_await await(request("GET", "/api/pvs/session?practiceId=unbekannt", std::nullopt));
        co_await await(request("POST", "/api/pvs/pair", std::string("kein JSON")));
      },
      [](std::exception_ptr e) {
        // Rethrows an exception from the coroutine so that it escapes core.run() and fails the
        // test, instead of being dropped.
        if (e) std::rethrow_exception(e);
      });
  // Returns once the single coroutine and its four requests are done, since nothing else is queued
  // on core.
  core.run();

  ASSERT_EQ(results.size(), 4u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    ASSERT_TRUE(results[i].response) << i << ": " << results[i].message;
    EXPECT_TRUE(on_core[i]) << i;
  }
  EXPECT_EQ(results[0].response->status, 201);
  EXPECT_EQ(nlohmann::json::parse(results[0].response->body)["name"], "Praxis Dr. Müller – Görlitz");
  EXPECT_EQ(results[1].response->status, 200);
  EXPECT_EQ(nlohmann::json::parse(results[1].response->body),
            (nlohmann::json{{"success", true}, {"sessions", nlohmann::json::array()}}));
  // The backend's refusals come back as answers with their German texts.
  EXPECT_EQ(results[2].response->status, 404);
  EXPECT_EQ(nlohmann::json::parse(results[2].response->body)["error"], "Unbekannte Praxis");
  EXPECT_EQ(results[3].response->status, 400);
  EXPECT_EQ(nlohmann::json::parse(results[3].response->body)["error"], "Der Inhalt muss ein JSON-Objekt sein");
}

// TLS is checked against the system's certificate store and the host name: with_https_servers.sh
// trusts a test CA in the prefix for the run and names a server whose certificate it signed and
// one with a self-signed certificate.
TEST(HttpClientWindowsHttps, TheServerIsVerified) {
  const char* trusted = std::getenv("VX_TEST_HTTPS_TRUSTED");
  const char* untrusted = std::getenv("VX_TEST_HTTPS_UNTRUSTED");
  if (!trusted || !untrusted) {
    const char* why = std::getenv("VX_TEST_HTTPS_MISSING");
    GTEST_SKIP() << "HTTPS servers not available: "
                 << (why ? why : "VX_TEST_HTTPS_TRUSTED is not set (tests/windows/with_https_servers.sh sets it)");
  }
  const std::string by_address = std::regex_replace(trusted, std::regex("localhost"), "127.0.0.1");
  struct Case {
    const char* what;
    std::string url;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"certificate from the trusted CA", std::string(trusted) + "/hallo.json", true},
      {"self-signed certificate", std::string(untrusted) + "/hallo.json", false},
      {"trusted certificate, other host name", by_address + "/hallo.json", false},
  };
  HttpClientOptions options;
  // Generous limit, since a TLS handshake under Wine can take noticeably longer than a plain
  // request.
  options.time_limit = 10s;
  HttpClient http(options);
  for (const auto& c : cases) {
    HttpResult result = http.perform({"GET", c.url, {}, std::nullopt});
    if (c.answered) {
      ASSERT_TRUE(result.response) << c.what << ": " << result.message;
      EXPECT_EQ(result.response->status, 200) << c.what;
      EXPECT_EQ(result.response->body, "{\"hallo\":\"Grüße aus dem Test\"}") << c.what;
    } else {
      EXPECT_FALSE(result.response) << c.what;
      // A rejected certificate surfaces as no_response, the same class as an unreachable peer.
      EXPECT_EQ(result.failure, HttpFailure::no_response) << c.what << ": " << result.message;
    }
  }
}

}  // namespace
}  // namespace vx::core
