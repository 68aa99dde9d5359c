#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/runtime/byte_source.h"

namespace vx::core {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as given, for any method
  // A body made while it is sent, in place of `body`: announced with its size as Content-Length
  // and pulled piece by piece on the worker that sends it. Sent once more from its start when
  // the transfer must rewind (restart()).
  std::shared_ptr<ByteSource> bodySource = nullptr;
};

struct HttpResponse {
  int status = 0;
  std::string body;  // the bytes as received
};

enum class HttpFailure {
  none,
  no_response,  // connection, name resolution, TLS, time limit: no complete answer arrived
  refused,      // the address is not an http or https URL; nothing was sent
  body,         // the body source failed; `message` is its text
  other,        // anything else (an answer above max_answer_bytes, say); `message` may be empty
};

struct HttpResult {
  std::optional<HttpResponse> response;
  HttpFailure failure = HttpFailure::none;
  std::string message;  // for diagnostics and the refused case; never holds a request body
};

struct HttpClientOptions {
  int workers = 2;
  // A connection attempt that takes longer fails.
  std::chrono::milliseconds connect_timeout{30000};
  // A transfer that moves fewer bytes per second than this for `low_speed_time` fails, so a
  // peer that accepts but never answers cannot hold a pipeline forever.
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{60};
  // Every request ends within this time (a second more per 64 KiB of request body, so a large
  // upload on a slow line is not cut off), so a peer that trickles a byte now and then cannot
  // hold a pipeline forever either.
  std::chrono::milliseconds time_limit{60000};
  // An answer body larger than this is refused (kHttpAnswerTooLargeText) and not kept.
  std::size_t max_answer_bytes = 16 * 1024 * 1024;
};

inline constexpr const char* kHttpAnswerTooLargeText =
    "Die Antwort des Servers ist größer als 16 MiB und wurde verworfen. Bitte die Server-Adresse und "
    "die Proxy-Einstellungen prüfen.";

// The one HTTP client of the bridge (libcurl on Linux, WinHTTP on Windows: http_transfer_*.cpp).
// Transfers block on a small pool of worker threads; the awaiting coroutine resumes on the
// executor it awaited from (the core thread). Only http and https URLs are reached; TLS peers
// are always verified (on Windows against the system's certificate store); the proxy is the
// environment's on Linux (http_proxy, https_proxy, no_proxy) and the system's on Windows.
// Redirects are never followed: a 3xx is handed back as the answer it is, so a request is never
// re-sent as a GET elsewhere (nor from https to http) and its caller sees that it did not arrive.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  // Transfers under way are aborted (on Windows at their next step, or at the step's own time
  // limit); their coroutines are not resumed.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  asio::awaitable<HttpResult> send(HttpRequest request);

  // The blocking transfer itself, on the calling thread.
  HttpResult perform(const HttpRequest& request) const;

 private:
  HttpClientOptions options_;
  std::shared_ptr<std::atomic<bool>> stopping_;
  asio::thread_pool pool_;
};

// True for an absolute URL whose scheme is http or https (letter case ignored).
bool is_http_url(std::string_view url);

}  // namespace vx::core
