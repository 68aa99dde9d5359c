#pragma once

// Between the HTTP client and the one transfer of each platform (http_transfer_posix.cpp:
// libcurl, http_transfer_windows.cpp: WinHTTP). The client checks the URL, computes the limits
// and runs transfers on its workers; a transfer moves one request and its answer within them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/runtime/http_client.h"

namespace vx::core::http_transfer {

// What one transfer may take. A transfer that reaches `deadline` (counted from its start) ends
// with HttpFailure::no_response, wherever it is.
struct Limits {
  std::chrono::milliseconds connect_timeout{0};
  long low_speed_bytes_per_second = 1;
  std::chrono::seconds low_speed_time{0};
  std::chrono::milliseconds deadline{0};
  std::size_t max_answer_bytes = 0;
};

// The options' limits for this request: its deadline grows by a second per 64 KiB of request
// body (in memory or streamed), so a large upload on a slow line is not cut off.
Limits limits_for(const HttpClientOptions& options, const HttpRequest& request);

// The answer body as it arrives, up to the limit; bytes beyond it are not kept and mark the
// answer as too large.
class AnswerBody {
 public:
  explicit AnswerBody(std::size_t limit) : limit_(limit) {}
  // False (and nothing kept) when the bytes would take the body above the limit.
  bool append(std::string_view bytes) {
    if (bytes.size() > limit_ - body_.size()) {
      too_large_ = true;
      return false;
    }
    body_.append(bytes);
    return true;
  }
  // An announced length can be judged before a byte of the body is read.
  bool fits(unsigned long long announced) const { return announced <= limit_; }
  bool too_large() const { return too_large_; }
  std::string take() { return std::move(body_); }

 private:
  std::string body_;
  std::size_t limit_;
  bool too_large_ = false;
};

// The results every platform gives alike.
HttpResult refused();
HttpResult answer_too_large();
// A streamed body's source failed with `what` (its own text, or a general one when empty).
HttpResult body_failed(std::string what);
HttpResult aborted();

// Once per process, before the first transfer (the platform's global set-up, if any).
void prepare();

// The blocking transfer of a request whose URL is http or https, on the calling thread.
// `stopping` set from another thread ends it as soon as the platform can (aborted()).
HttpResult transfer(const HttpRequest& request, const Limits& limits, const std::atomic<bool>& stopping);

}  // namespace vx::core::http_transfer
