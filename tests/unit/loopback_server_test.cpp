/*
 * Tests the loopback HTTP endpoint returned by start_loopback_server on a HostLoop, comparing its
 * answers byte for byte. A POST to /paste stores the posted text in LastPostedText and runs a
 * PasteSequence whose tool calls are recorded by StubTools. The tests cover routing, how request
 * bodies are read (waiting for an announced Content-Length, a 65,536-byte cap and a read limit),
 * backing off when accept fails, checks on Origin and Host, a per-connection caller account check
 * through SocketOwners, reporting a port that is already taken, and options read from the
 * environment. The fixture's start() replaces the server on a fresh free port, and tcp_exchange
 * sends one request per connection and reads until the server closes.
 */
#include "host/loopback/loopback_server.h"

#include "host/exec/host_loop.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "host/paste/paste_sequence.h"
#include "tests/support/process.h"
#include "tests/support/stub_tools.h"
#include "tests/support/tcp_client.h"

namespace vx::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vx::test::tcp_exchange;
using vx::test::TcpClient;

// Body every routed GET must return.
const std::string kStatusBody =
    R"({"status":"connected","version":"2.6.0","paired":true,"runtime":"native","platform":"desktop"})";
const std::string kPasteBody = R"({"success":true,"message":"Tastatursimulation ausgeführt"})";

// Expected 200 answer; cors defaults to the wildcard header, while tests that use an allowed
// origin pass the echoed origin plus a Vary line.
std::string ok_answer(const std::string& body, const std::string& cors = "Access-Control-Allow-Origin: *\r\n") {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cors +
         "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}
// Expected preflight answer; it has no body, so Content-Length is 0.
std::string preflight(const std::string& cors = "Access-Control-Allow-Origin: *\r\n") {
  return "HTTP/1.1 204 No Content\r\n" + cors +
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, *\r\n"
         "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
}
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nAccess-Control-Allow-Private-Network: true\r\n"
    "Connection: close\r\nContent-Length: 0\r\n\r\n";
// Unlike the 404 answer, the refusal carries no CORS or private-network headers.
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// A connection table that names one account for every caller, as the test sets it; it keeps the
// last connection it was asked about.
class FixedOwners final : public SocketOwners {
 public:
  // Every caller matches this account until set_caller changes caller_, because caller_ also
  // starts as "1000".
  std::string own_account() const override { return "1000"; }
  // Records the connection it was asked about under mutex_, so that last() and set_caller can be
  // used from the test at the same time.
  std::optional<std::string> peer_account(const AcceptedConnection& connection) override {
    std::lock_guard lock(mutex_);
    last_ = connection;
    return caller_;
  }
  // Reports no holder for any port.
  std::optional<PortHolder> port_holder(std::uint16_t) override { return std::nullopt; }
  void set_caller(std::optional<std::string> account) {
    std::lock_guard lock(mutex_);
    caller_ = std::move(account);
  }
  AcceptedConnection last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> caller_ = "1000";
  AcceptedConnection last_;
};

// An endpoint on a free port whose pastes run the real sequence with stand-in tools.
class LoopbackServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registered before start() so that every paste in these tests runs the recorded tools.
    stubs_.add_recording("xclip");
    stubs_.add_recording("xdotool");
    start({});
  }

  void start(std::vector<std::string> extra_origins, std::chrono::milliseconds read_limit = std::chrono::seconds(2),
             std::shared_ptr<SocketOwners> owners = system_socket_owners()) {
    // The old server is destroyed first, so it has stopped before the replacement listens on its
    // new port.
    server_.reset();
    port_ = vx::test::free_port();
    LoopbackOptions options;
    options.peers.port = port_;
    // The fixed origin always comes first, and any extra origins are appended after it.
    options.peers.allowed_origins = {"https://app.velantrix.de"};
    options.peers.allowed_origins.insert(options.peers.allowed_origins.end(), extra_origins.begin(),
                                         extra_origins.end());
    options.read_limit = read_limit;
    options.owners = std::move(owners);
    server_ = start_loopback_server(
        loop_.context(), last_posted_text_, [this](const std::optional<std::string>& text) { paste_.run(text); },
        options);
    // An ASSERT in a helper returns only from the helper, so the calling test still runs after a
    // failed listen.
    ASSERT_TRUE(server_->listening());
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  vx::test::StubTools stubs_;
  LastPostedText last_posted_text_;
  // server_ is declared last, so it is destroyed before the loop, the paste sequence and the
  // stored text it refers to.
  PasteSequence paste_{x11_paste_tools()};
  int port_ = 0;
  HostLoop loop_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(LoopbackServerTest, AnswersAreExactlyAsDocumented) {
  // These pin the exact byte counts: a 271-byte preflight, a 140-byte 404, the Content-Length
  // value starting at offset 160, and a 59-byte paste body.
  EXPECT_EQ(preflight().size(), 271u);
  EXPECT_EQ(kNotFound.size(), 140u);
  EXPECT_EQ(ok_answer("").find("Content-Length: ") + 16, 160u);
  EXPECT_EQ(kPasteBody.size(), 59u);

  struct Case {
    std::string request;
    std::string answer;
  };
  const std::string h = "Host: " + host() + "\r\n";
  // Path, query and white space rules: /, /ping, /health and /status, with an optional trailing
  // slash or query, and a bare "GET" all give the status. LF-only line ends, tabs and Unicode
  // spaces also work. A method in the wrong case, a path in the wrong case, an invalid byte in the
  // path or method, or a leading empty line all give 404. OPTIONS on any path gives the preflight.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\n" + h + "\r\n", ok_answer(kStatusBody)},
      {"GET /ping HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET /health/ HTTP/1.1\r\n" + h + "\r\n", ok_answer(kStatusBody)},
      {"GET /status?x=1 HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET /status/?x=/ HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET // HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET", ok_answer(kStatusBody)},
      {"GET /status\n" + std::string("Host: ") + host() + "\n\n", ok_answer(kStatusBody)},
      {"  GET\t\t/status  HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET\u00A0/status\u2003HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},  // Unicode white space splits too
      {"GET /?\xff HTTP/1.1\r\n\r\n", ok_answer(kStatusBody)},
      {"GET /STATUS HTTP/1.1\r\n\r\n", kNotFound},
      {"HEAD /status HTTP/1.1\r\n\r\n", kNotFound},
      {"POST /status HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /paste HTTP/1.1\r\n\r\n", kNotFound},
      {"get /status HTTP/1.1\r\n\r\n", kNotFound},
      {"PUT /paste HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /status\xff HTTP/1.1\r\n\r\n", kNotFound},
      {"GET\xc3 / HTTP/1.1\r\n\r\n", kNotFound},
      {"\r\nGET / HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /statusx HTTP/1.1\r\n\r\n", kNotFound},
      {"OPTIONS /whatever/you/like?x HTTP/1.1\r\n" + h + "\r\n", preflight()},
      {"OPTIONS", preflight()},
  };
  // Every case uses a fresh connection.
  for (const Case& c : cases) EXPECT_EQ(tcp_exchange(port_, c.request), c.answer) << c.request;
  // No route except a paste may run a tool.
  EXPECT_THAT(stubs_.calls(), IsEmpty());
}

TEST_F(LoopbackServerTest, PasteRouteStoresTheTextAndPastesBeforeAnswering) {
  // Content-Length 14 is the length of {"text":"abc"}: 1 + 6 + 1 + 5 + 1 bytes.
  std::string answer = tcp_exchange(port_, "POST /paste/ HTTP/1.1\r\nHost: " + host() +
                                               "\r\nContent-Type: application/json\r\nContent-Length: 14\r\n\r\n"
                                               "{\"text\":\"abc\"}");
  EXPECT_EQ(answer, ok_answer(kPasteBody));
  // The answer came after the whole sequence.
  EXPECT_THAT(stubs_.calls(), ElementsAre("xclip", "xdotool"));
  EXPECT_EQ(stubs_.recorded("xclip", "stdin"), "abc");
  EXPECT_EQ(last_posted_text_.get(), "abc");

  // LF-only lines, umlauts, blanks around the document.
  EXPECT_EQ(tcp_exchange(port_, "POST /paste?x=1 HTTP/1.1\nContent-Type: text/plain\n\n \n{\"text\":\" Grüße \"} \n"),
            ok_answer(kPasteBody));
  EXPECT_EQ(stubs_.recorded("xclip", "stdin"), " Grüße ");
  EXPECT_EQ(last_posted_text_.get(), " Grüße ");
}

TEST_F(LoopbackServerTest, PasteWithoutUsableTextOnlySendsTheKeystroke) {
  last_posted_text_.set("vorher");
  // Each body fails to give a string "text", whether it is empty, not JSON, not an object, the
  // wrong type, has trailing data or is cut off; only the keystroke runs and the stored text
  // stays.
  const std::vector<std::string> bodies = {
      "",
      "kein json",
      "[\"text\"]",
      "{\"text\":5}",
      "{\"text\":null}",
      "{\"other\":\"x\"}",
      "{\"text\":\"a\"} x",
      "{\"text\":\"a\"",
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n" + body), ok_answer(kPasteBody)) << body;
  }
  // The header block is never ended, yet the request still counts as a paste without text.
  EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\nContent-Length: 0"), ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "vorher");
  // One keystroke call for each body, plus one for the unterminated request.
  EXPECT_EQ(stubs_.calls(), std::vector<std::string>(bodies.size() + 1, "xdotool"));

  // An empty text is a text: it replaces the stored one, but only the keystroke is sent.
  EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"\"}"), ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "");
  EXPECT_EQ(stubs_.calls().size(), bodies.size() + 2);
  EXPECT_EQ(stubs_.calls().back(), "xdotool");
}

TEST_F(LoopbackServerTest, AnAnnouncedBodyIsWaitedForAndOtherwiseOnlyTheFirstReadCounts) {
  last_posted_text_.set("vorher");
  {
    // The body arrives after the header block, as browsers often send it: Content-Length
    // announced it, so it is read and pasted instead of whatever the clipboard held.
    TcpClient client(port_);
    client.send("POST /paste HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 14\r\n\r\n");
    // The 300 ms pause makes the body arrive in a later read than the headers.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.send("{\"text\":\"abc\"}");
    EXPECT_EQ(client.read_to_end(), ok_answer(kPasteBody));
  }
  EXPECT_EQ(last_posted_text_.get(), "abc");
  EXPECT_THAT(stubs_.calls(), ElementsAre("xclip", "xdotool"));
  {
    // Without Content-Length the first read is the whole request: a late body is not read.
    TcpClient client(port_);
    client.send("POST /paste HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // This body arrives after the first read and is never parsed, so the stored text stays "abc"
    // and only a keystroke follows.
    client.send("{\"text\":\"spät\"}");
    EXPECT_EQ(client.read_to_end(), ok_answer(kPasteBody));
  }
  EXPECT_EQ(last_posted_text_.get(), "abc");
  EXPECT_THAT(stubs_.calls(), ElementsAre("xclip", "xdotool", "xdotool"));

  // 70 KB: cut at 65,536 bytes, so the text is lost; the answer still arrives whole. The same
  // when the length is announced: nothing beyond the cap is read.
  last_posted_text_.set("vorher");
  // 70 * 1024 = 71,680 bytes of text exceed the 65,536-byte cap, so the JSON is cut off and no
  // text is found.
  std::string long_text(70 * 1024, 'x');
  const std::string long_body = "{\"text\":\"" + long_text + "\"}";
  EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n" + long_body), ok_answer(kPasteBody));
  // Announcing the full length does not lift the cap.
  EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\nContent-Length: " + std::to_string(long_body.size()) +
                                    "\r\n\r\n" + long_body),
            ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "vorher");
  EXPECT_THAT(stubs_.calls(), ElementsAre("xclip", "xdotool", "xdotool", "xdotool", "xdotool"));
  // An oversized header block is still cut, yet the request line fits within the cap and is
  // routed.
  EXPECT_EQ(tcp_exchange(port_, "GET /status HTTP/1.1\r\nX-Padding: " + long_text + "\r\n\r\n"),
            ok_answer(kStatusBody));

  // A text that fits is taken whole, however long.
  std::string fitting(65536 - 40, 'y');
  tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"" + fitting + "\"}");
  EXPECT_EQ(last_posted_text_.get(), fitting);
}

TEST_F(LoopbackServerTest, AnAnnouncedBodyThatNeverArrivesEndsWithTheReadLimit) {
  // With a 400 ms read limit, the missing bytes of the announced body stop being awaited quickly.
  start({}, std::chrono::milliseconds(400));
  last_posted_text_.set("vorher");
  TcpClient client(port_);
  // 40 bytes are announced but fewer are sent; after the limit the partial JSON is parsed, finds
  // no text, and only the keystroke runs.
  client.send("POST /paste HTTP/1.1\r\nContent-Length: 40\r\n\r\n{\"text\":\"ab");
  EXPECT_EQ(client.read_to_end(std::chrono::seconds(5)), ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "vorher");
  EXPECT_THAT(stubs_.calls(), ElementsAre("xdotool"));
}

// With no descriptor left, accept() fails at once for the waiting connection; the endpoint must
// wait before it tries again instead of spinning a processor, and serve the connection later.
TEST_F(LoopbackServerTest, AcceptFailingForLackOfDescriptorsBacksOff) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest unused descriptor number, which is closed again right away to learn
  // that number.
  const int lowest_free = dup(client);
  close(lowest_free);
  rlimit tight = saved;
  // New descriptors must be below rlim_cur, and every lower number is in use, so the server's
  // accept can get no new descriptor.
  tight.rlim_cur = static_cast<rlim_t>(lowest_free);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  // connect reuses the existing socket and needs no new descriptor, so the connection waits in the
  // listen backlog while accept keeps failing.
  const bool connected = connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  // CPU time used by the whole process, in milliseconds.
  auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  const double before = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double used = cpu_ms() - before;
  // The limit is restored before the asserts, because a failing ASSERT returns at once and would
  // leave it tight.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_TRUE(connected);
  // Staying under 300 ms of CPU time during one second shows the server waits between failed
  // accepts.
  EXPECT_LT(used, 300.0) << "processor time while accept failed for a second";

  const std::string request = "GET /status HTTP/1.1\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string answer;
  char buffer[4096];
  // Reads until the server closes, or until 5 seconds pass with no data.
  for (pollfd fd{client, POLLIN, 0}; poll(&fd, 1, 5000) > 0;) {
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  close(client);
  EXPECT_EQ(answer, ok_answer(kStatusBody));
}

TEST_F(LoopbackServerTest, IdleOrSilentConnectionsDoNotStopTheEndpoint) {
  { TcpClient closes_at_once(port_); }
  TcpClient idle(port_);  // sends nothing: dropped without answer after the read limit
  EXPECT_EQ(tcp_exchange(port_, "GET /status HTTP/1.1\r\n\r\n"), ok_answer(kStatusBody));
  // After the 2 s read limit the silent connection is closed with no answer.
  EXPECT_EQ(idle.read_to_end(), "");
}

TEST_F(LoopbackServerTest, ForeignOriginsAndHostsAreRefusedAndChangeNothing) {
  start({"https://praxis.example"});
  last_posted_text_.set("vorher");
  const std::string paste_body = "\r\n{\"text\":\"rm -rf\"}";
  // Refused requests: a foreign or "null" Origin, a name that only begins with the allowed origin
  // (sent with a lowercase header name and extra spaces), a second Origin that is foreign, a
  // foreign Host name, a wrong port, a missing port, a foreign preflight, the http scheme, and an
  // uppercase HOST header carrying a foreign name.
  const std::vector<std::string> refused = {
      "POST /paste HTTP/1.1\r\nOrigin: https://evil.example\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\nOrigin: null\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\norigin:  https://app.velantrix.de.evil.example\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\nOrigin: https://app.velantrix.de\r\nOrigin: https://evil.example\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\nHost: rebind.evil.example:" + std::to_string(port_) + "\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\nHost: 127.0.0.1:12481\r\n" + paste_body,
      "POST /paste HTTP/1.1\r\nHost: 127.0.0.1\r\n" + paste_body,
      "OPTIONS /paste HTTP/1.1\r\nOrigin: https://evil.example\r\nAccess-Control-Request-Method: POST\r\n\r\n",
      "GET /status HTTP/1.1\r\nOrigin: http://app.velantrix.de\r\n\r\n",
      "GET /status HTTP/1.1\r\nHOST: evil.example\r\n\r\n",
  };
  for (const std::string& request : refused) EXPECT_EQ(tcp_exchange(port_, request), kForbidden) << request;
  EXPECT_EQ(last_posted_text_.get(), "vorher");
  // Refused requests run no tool at all.
  EXPECT_THAT(stubs_.calls(), IsEmpty());
}

TEST_F(LoopbackServerTest, CallersOfAnotherUserAreRefusedAndChangeNothing) {
  // The real table first: this test's own connections are served, after a start-up check that
  // found this process's user behind its own connection.
  EXPECT_TRUE(server_->status().peers_checked);
  EXPECT_EQ(loopback_notice(server_->status()), std::nullopt);
  EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"eigen\"}"), ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "eigen");

  auto owners = std::make_shared<FixedOwners>();
  // Restarts on a new port with the fixed table; its default caller matches, so the start-up check
  // still passes.
  start({"https://praxis.example"}, std::chrono::seconds(2), owners);
  EXPECT_TRUE(server_->status().peers_checked);
  last_posted_text_.set("vorher");
  const std::size_t calls_before = stubs_.calls().size();
  const std::string h = "Host: " + host() + "\r\n";
  const std::vector<std::string> requests = {
      "POST /paste HTTP/1.1\r\n\r\n{\"text\":\"FREMD\"}",
      "POST /paste HTTP/1.1\r\n" + h +
          "Origin: https://praxis.example\r\nContent-Length: 16\r\n\r\n{\"text\":\"FREMD\"}",
      "POST /paste HTTP/1.1\r\n" + h + "\r\n",
      "GET /status HTTP/1.1\r\n\r\n",
      "OPTIONS /paste HTTP/1.1\r\nOrigin: https://praxis.example\r\n\r\n",
      "GET /nix HTTP/1.1\r\n\r\n",
  };
  // Another account, and a caller whose socket has no owner (closed before the look-up).
  for (const std::optional<std::string>& caller : {std::optional<std::string>("65534"), std::optional<std::string>()}) {
    owners->set_caller(caller);
    for (const std::string& request : requests)
      EXPECT_EQ(tcp_exchange(port_, request), kForbidden) << caller.value_or("unknown") << ": " << request;
  }
  EXPECT_EQ(last_posted_text_.get(), "vorher");
  EXPECT_EQ(stubs_.calls().size(), calls_before);

  // The look-up was asked about the caller's end of the very connection.
  TcpClient client(port_);
  client.send("GET /ping HTTP/1.1\r\n\r\n");
  client.read_to_end();
  const AcceptedConnection asked = owners->last();
  EXPECT_EQ(asked.local, (Ipv4Endpoint{0x7F000001, static_cast<std::uint16_t>(port_)}));
  EXPECT_EQ(asked.peer.address, 0x7F000001u);
  EXPECT_NE(asked.peer.port, 0);

  // Once the caller matches again, the same first request is served and stores its text.
  owners->set_caller("1000");
  EXPECT_EQ(tcp_exchange(port_, requests[0]), ok_answer(kPasteBody));
  EXPECT_EQ(last_posted_text_.get(), "FREMD");
}

TEST_F(LoopbackServerTest, WhereNoOwnerCanBeFoundTheStartUpCheckSaysSo) {
  auto owners = std::make_shared<FixedOwners>();
  // With no owner found for its own check connection, the server marks peers as unchecked.
  owners->set_caller(std::nullopt);
  start({}, std::chrono::seconds(2), owners);
  EXPECT_FALSE(server_->status().peers_checked);
  EXPECT_THAT(loopback_notice(server_->status()), ::testing::Optional(::testing::HasSubstr("lehnt alle Anfragen ab")));
  // An unchecked server refuses even the status route.
  EXPECT_EQ(tcp_exchange(port_, "GET /ping HTTP/1.1\r\n\r\n"), kForbidden);
}

TEST_F(LoopbackServerTest, AllowedOriginsAreEchoed) {
  // The parsed list drops the number and the empty string, and the first entry is trimmed and
  // compared without its trailing slash or the case of its host.
  start(parse_allowed_web_origins(R"([" https://Praxis.example/ ", 5, "", "http://localhost:5173"])"));
  const std::string port = std::to_string(port_);
  for (const std::string origin : {"https://app.velantrix.de", "https://praxis.example", "http://localhost:5173"}) {
    const std::string cors = "Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\n";
    const std::string headers = "Host: localhost:" + port + "\r\nOrigin: " + origin + "\r\n";
    // An allowed origin is echoed back instead of the wildcard, together with Vary: Origin, on
    // status, preflight, 404 and paste answers.
    EXPECT_EQ(tcp_exchange(port_, "GET /status HTTP/1.1\r\n" + headers + "\r\n"), ok_answer(kStatusBody, cors));
    EXPECT_EQ(tcp_exchange(port_, "OPTIONS /paste HTTP/1.1\r\n" + headers + "\r\n"), preflight(cors));
    EXPECT_EQ(tcp_exchange(port_, "GET /nix HTTP/1.1\r\n" + headers + "\r\n"),
              "HTTP/1.1 404 Not Found\r\n" + cors +
                  "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    // A Host name in uppercase is accepted as localhost.
    EXPECT_EQ(tcp_exchange(port_, "POST /paste HTTP/1.1\r\nHost: LOCALHOST:" + port + "\r\nOrigin: " + origin +
                                      "\r\n\r\n{\"text\":\"" + origin + "\"}"),
              ok_answer(kPasteBody, cors));
    EXPECT_EQ(last_posted_text_.get(), origin);
  }
}

TEST(LoopbackServer, APortInUseIsReportedWithItsHolder) {
  int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding port 0 lets the system pick a free port; getsockname then reads which one.
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);

  LastPostedText text;
  LoopbackOptions options;
  options.peers.port = ntohs(address.sin_port);
  HostLoop loop;
  auto server = start_loopback_server(
      loop.context(), text, [](const std::optional<std::string>&) {}, options);
  // Binding fails because this process already listens on the same loopback port.
  EXPECT_FALSE(server->listening());
  const LoopbackStatus status = server->status();
  EXPECT_FALSE(status.listening);
  EXPECT_EQ(status.port, options.peers.port);
  EXPECT_EQ(status.bind_error, EADDRINUSE);
  ASSERT_TRUE(status.holder);
  // The holder reported is this process and its effective user.
  EXPECT_EQ(status.holder->pid, static_cast<long>(getpid()));
  EXPECT_EQ(status.holder->account, std::to_string(geteuid()));
  close(taken);
}

TEST(LoopbackServer, PortAndOriginsFromTheEnvironmentAndBuildSetting) {
  setenv("VELANTRIX_LOOPBACK_PORT", "23456", 1);
  LoopbackOptions options = loopback_options({"https://praxis.example"});
  EXPECT_EQ(options.peers.port, 23456);
  // The build-time origin always comes first, followed by the given origins.
  EXPECT_THAT(options.peers.allowed_origins, ElementsAre(VX_WEB_APP_ORIGIN, "https://praxis.example"));
  setenv("VELANTRIX_LOOPBACK_PORT", "kaputt", 1);
  // A port value that does not parse, or no variable at all, gives the default 12480.
  EXPECT_EQ(loopback_options({}).peers.port, 12480);
  unsetenv("VELANTRIX_LOOPBACK_PORT");
  EXPECT_EQ(loopback_options({}).peers.port, 12480);
}

}  // namespace
}  // namespace vx::host
