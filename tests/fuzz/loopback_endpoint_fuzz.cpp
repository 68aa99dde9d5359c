// The loopback endpoint's request handling: any bytes as the single read of a connection.
// Whatever arrives, the answer is one of the endpoint's own answers, byte for byte — status,
// not found, preflight, paste, or 403 for a foreign Origin or Host — with a Content-Length that
// matches its body; a browser page of a foreign origin or behind a rebinding host name, and any
// caller of another user, never gets an answer it may read, never pastes and never changes the
// text the hotkey pastes. The
// paste sequence is a stub that only records its call, so nothing reaches the desktop.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/loopback/loopback_server.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/unicode_oracle.h"

namespace {

using vx::host::LastPostedText;
using vx::host::LoopbackEndpoint;

constexpr std::string_view kUntouched = "\x01 nothing posted by this request";

struct PasteCalls {
  int count = 0;
  std::optional<std::string> text;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What a browser's request says about its page and the host it believes it talks to: the
// Origin and Host header lines between the request line and the first empty line.
struct Peer {
  std::vector<std::string> origins, hosts;
};

Peer peer_of(std::string_view request) {
  Peer peer;
  bool first = true;
  while (!request.empty()) {
    const std::size_t lf = request.find('\n');
    std::string_view line = request.substr(0, lf);
    request = lf == std::string_view::npos ? std::string_view{} : request.substr(lf + 1);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (std::exchange(first, false)) continue;
    if (line.empty()) break;
    const std::string name = lower(line.substr(0, line.find(':')));
    if (line.find(':') == std::string_view::npos) continue;
    const std::string value(trimmed(line.substr(line.find(':') + 1)));
    if (name == "origin") peer.origins.push_back(value);
    if (name == "host") peer.hosts.push_back(lower(value));
  }
  return peer;
}

std::string allow_origin(const std::optional<std::string>& origin) {
  return origin ? "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n" : "Access-Control-Allow-Origin: *\r\n";
}

// The endpoint's answers, written out as a browser receives them.
std::vector<std::string> allowed_answers(const std::optional<std::string>& origin) {
  const std::string cors = allow_origin(origin) + "Access-Control-Allow-Private-Network: true\r\n";
  auto json = [&](std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + cors + "Connection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  return {
      json(R"({"status":"connected","version":")" VX_BRIDGE_VERSION
           R"(","paired":true,"runtime":"native","platform":"desktop"})"),
      json(R"({"success":true,"message":"Tastatursimulation ausgeführt"})"),
      "HTTP/1.1 204 No Content\r\n" + allow_origin(origin) +
          "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
          "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, *\r\n"
          "Access-Control-Allow-Private-Network: true\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
      "HTTP/1.1 404 Not Found\r\n" + cors + "Connection: close\r\nContent-Length: 0\r\n\r\n",
  };
}

constexpr std::string_view kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vx::host::LoopbackOptions options = vx::host::loopback_options({"http://localhost:3000"});
  static LastPostedText last_posted_text;
  static PasteCalls calls;
  static const LoopbackEndpoint endpoint(
      last_posted_text,
      [](const std::optional<std::string>& text) {
        ++calls.count;
        calls.text = text;
      },
      options.peers);

  calls = {};
  last_posted_text.set(std::string(kUntouched));
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  for (auto stranger : {vx::host::PeerUser::other, vx::host::PeerUser::unknown}) {
    FUZZ_CHECK(endpoint.answer(request, stranger) == kForbidden, "another user's caller is refused");
    FUZZ_CHECK(calls.count == 0 && last_posted_text.get() == kUntouched, "another user's caller changes nothing");
  }
  const std::string answer = endpoint.answer(request, vx::host::PeerUser::same);

  const Peer peer = peer_of(vx::fuzz::lossy_utf8(request));
  const auto& allowed = options.peers.allowed_origins;
  const std::string port = ":" + std::to_string(options.peers.port);
  const bool foreign_host = std::any_of(peer.hosts.begin(), peer.hosts.end(), [&](const std::string& host) {
    return host != "127.0.0.1" + port && host != "localhost" + port;
  });
  const bool foreign_origin =
      peer.origins.size() > 1 ||
      (peer.origins.size() == 1 && std::find(allowed.begin(), allowed.end(), peer.origins[0]) == allowed.end());

  if (foreign_host || foreign_origin) {
    FUZZ_CHECK(answer == kForbidden, "a foreign Origin or Host is refused");
  } else {
    const std::optional<std::string> origin =
        peer.origins.empty() ? std::nullopt : std::optional<std::string>(peer.origins[0]);
    const std::vector<std::string> answers = allowed_answers(origin);
    const auto which = std::find(answers.begin(), answers.end(), answer);
    FUZZ_CHECK(which != answers.end(), "the answer is one of the endpoint's answers");
    const bool paste_answer = which - answers.begin() == 1;
    FUZZ_CHECK(calls.count == (paste_answer ? 1 : 0), "the paste sequence runs exactly for the paste answer");
  }
  const std::string posted = last_posted_text.get();
  if (calls.count == 0) {
    FUZZ_CHECK(posted == kUntouched, "no paste, no new text for the hotkey");
  } else {
    FUZZ_CHECK(posted == calls.text.value_or(std::string(kUntouched)), "the hotkey's text is the pasted text");
  }
  return 0;
}
