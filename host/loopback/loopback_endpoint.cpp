#include "host/loopback/loopback_endpoint.h"

#include <algorithm>

#include "core/crypto/utf8_text.h"
#include "host/charset/unicode_text.h"
#include "host/commands/json.h"

namespace vx::host {

namespace {

constexpr std::string_view kStatusDocument =
    R"({"status":"connected","version":")" VX_BRIDGE_VERSION
    R"(","paired":true,"runtime":"native","platform":"desktop"})";
constexpr std::string_view kPasteDocument = R"({"success":true,"message":"Tastatursimulation ausgeführt"})";

// Answers to a request without an Origin header allow every origin ("*"); a request from an
// allowed origin gets that origin echoed, with Vary so no cache hands it to another origin.
std::string allow_origin_lines(const std::optional<std::string>& origin) {
  if (!origin) return "Access-Control-Allow-Origin: *\r\n";
  return "Access-Control-Allow-Origin: " + *origin + "\r\nVary: Origin\r\n";
}

std::string preflight_answer(const std::optional<std::string>& origin) {
  return "HTTP/1.1 204 No Content\r\n" + allow_origin_lines(origin) +
         "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
         "Access-Control-Allow-Headers: Content-Type, Authorization, X-Requested-With, *\r\n"
         "Access-Control-Allow-Private-Network: true\r\n"
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string not_found_answer(const std::optional<std::string>& origin) {
  return "HTTP/1.1 404 Not Found\r\n" + allow_origin_lines(origin) +
         "Access-Control-Allow-Private-Network: true\r\n"
         "Connection: close\r\n"
         "Content-Length: 0\r\n"
         "\r\n";
}

std::string json_answer(const std::optional<std::string>& origin, std::string_view body) {
  return "HTTP/1.1 200 OK\r\n"
         "Content-Type: application/json\r\n" +
         allow_origin_lines(origin) +
         "Access-Control-Allow-Private-Network: true\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

constexpr std::string_view kForbiddenAnswer =
    "HTTP/1.1 403 Forbidden\r\n"
    "Connection: close\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return lower;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// One line of the request: up to the next LF, without one CR before it.
std::string_view take_line(std::string_view& rest) {
  size_t lf = rest.find('\n');
  std::string_view line = rest.substr(0, lf);
  rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
  if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

struct PeerHeaders {
  std::vector<std::string> origins;
  std::vector<std::string> hosts;
};

// The Origin and Host headers of the header block (the lines after the request line, up to the
// first empty one).
PeerHeaders peer_headers(std::string_view request) {
  PeerHeaders peers;
  take_line(request);
  while (!request.empty()) {
    std::string_view line = take_line(request);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(line.substr(0, colon));
    std::string value(trim_spaces_and_tabs(line.substr(colon + 1)));
    if (name == "origin") peers.origins.push_back(std::move(value));
    if (name == "host") peers.hosts.push_back(std::move(value));
  }
  return peers;
}

// Where the body begins: after the first CR LF CR LF, else after the first LF LF; npos when the
// header block has not ended.
size_t body_offset(std::string_view request) {
  size_t end = request.find("\r\n\r\n");
  if (end != std::string_view::npos) return end + 4;
  end = request.find("\n\n");
  return end == std::string_view::npos ? end : end + 2;
}

// The route path: the target before its first "?", without trailing slashes.
std::string_view route_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

}  // namespace

LoopbackEndpoint::LoopbackEndpoint(LastPostedText& last_posted_text, LoopbackPaste paste, LoopbackPeers peers)
    : last_posted_text_(last_posted_text), paste_(std::move(paste)), peers_(std::move(peers)) {}

std::string LoopbackEndpoint::answer(std::string_view request_bytes, PeerUser caller) const {
  // Another user's program could otherwise paste into this user's focused window.
  if (caller != PeerUser::same) return std::string(kForbiddenAnswer);
  const std::string request = core::repairUtf8(request_bytes);
  std::string_view rest = request;
  const std::vector<std::string_view> tokens = split_at_white_space(take_line(rest));
  const std::string_view method = tokens.size() > 0 ? tokens[0] : std::string_view{};
  const std::string_view target = tokens.size() > 1 ? tokens[1] : std::string_view{};

  // Browsers always name the origin of a cross-origin page and the host they think they talk
  // to; local programs without an Origin are answered as they always were.
  const PeerHeaders peers = peer_headers(request);
  std::string port = ":";
  port += std::to_string(peers_.port);
  for (const std::string& host : peers.hosts) {
    const std::string lower = ascii_lower(host);
    if (lower != "127.0.0.1" + port && lower != "localhost" + port) return std::string(kForbiddenAnswer);
  }
  std::optional<std::string> origin;
  if (!peers.origins.empty()) {
    const auto& allowed = peers_.allowed_origins;
    if (peers.origins.size() > 1 || std::find(allowed.begin(), allowed.end(), peers.origins[0]) == allowed.end()) {
      return std::string(kForbiddenAnswer);
    }
    origin = peers.origins[0];
  }

  if (method == "OPTIONS") return preflight_answer(origin);
  const std::string_view path = route_path(target);
  if (method == "GET" && (path.empty() || path == "/ping" || path == "/status" || path == "/health")) {
    return json_answer(origin, kStatusDocument);
  }
  if (method == "POST" && path == "/paste") {
    paste_route(request);
    return json_answer(origin, kPasteDocument);
  }
  return not_found_answer(origin);
}

void LoopbackEndpoint::paste_route(const std::string& request) const {
  std::optional<std::string> text;
  const size_t body_start = body_offset(request);
  if (body_start != std::string::npos) {
    Json body = Json::parse(request.begin() + static_cast<std::ptrdiff_t>(body_start), request.end(), nullptr,
                            /*allow_exceptions=*/false);
    if (body.is_object()) {
      auto member = body.find("text");
      if (member != body.end() && member->is_string()) text = member->get<std::string>();
    }
  }
  if (text) last_posted_text_.set(*text);
  paste_(text);
}

std::optional<std::size_t> announced_request_size(std::string_view received) {
  const size_t body_start = body_offset(received);
  if (body_start == std::string_view::npos) return std::nullopt;
  std::string_view headers = received.substr(0, body_start);
  take_line(headers);  // the request line
  std::optional<std::size_t> length;
  while (!headers.empty()) {
    std::string_view line = take_line(headers);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || ascii_lower(line.substr(0, colon)) != "content-length") continue;
    std::string_view digits = trim_spaces_and_tabs(line.substr(colon + 1));
    std::size_t value = 0;
    // More than 9 digits is far beyond the read cap anyway; a body of that size is never read.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    for (char c : digits) value = value * 10 + static_cast<std::size_t>(c - '0');
    // Two different lengths leave the body's end unknown: no length at all.
    if (length && *length != value) return std::nullopt;
    length = value;
  }
  if (!length) return std::nullopt;
  return body_start + *length;
}

std::vector<std::string> parse_allowed_web_origins(std::string_view setting_value) {
  std::vector<std::string> origins;
  Json list = Json::parse(setting_value, nullptr, /*allow_exceptions=*/false);
  if (!list.is_array()) return origins;
  for (const Json& entry : list) {
    if (!entry.is_string()) continue;
    // Browsers send an origin as lower-case scheme://host[:port], without a path.
    std::string origin = ascii_lower(trim_spaces_and_tabs(entry.get<std::string>()));
    while (origin.ends_with('/')) origin.pop_back();
    if (!origin.empty()) origins.push_back(std::move(origin));
  }
  return origins;
}

std::vector<std::string> allowed_web_origins(const core::StorageLike& settings) {
  std::optional<std::string> value = settings.getItem(kAllowedWebOriginsSetting);
  return value ? parse_allowed_web_origins(*value) : std::vector<std::string>{};
}

}  // namespace vx::host
