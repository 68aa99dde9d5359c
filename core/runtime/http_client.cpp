/*
 * Runs HTTP requests through the platform transfer on a pool of worker threads. send posts perform
 * to a worker, then posts the result back to the executor the awaiting coroutine came from.
 * perform refuses any URL that is not http or https before anything is sent; otherwise it hands
 * the request, its limits and the shared stop flag to the platform transfer. The http_transfer
 * helpers build the failures that every platform returns alike, each with a fixed message.
 * Destruction sets the stop flag, then stops and joins the pool.
 */
#include "core/runtime/http_client.h"

#include <algorithm>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <mutex>

#include "core/runtime/http_transfer.h"

namespace vx::core {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// A request body adds a second per this many bytes to the deadline.
constexpr std::size_t kUploadBytesPerExtraSecond = 64 * 1024;

constexpr const char* kRefusedText = "Nur http- und https-Adressen sind erlaubt";
constexpr const char* kBodyFailedText = "Der Inhalt der Anfrage konnte nicht erzeugt werden.";
constexpr const char* kAbortedText = "Übertragung abgebrochen";

HttpResult failure(HttpFailure kind, std::string message) {
  HttpResult result;
  result.failure = kind;
  result.message = std::move(message);
  return result;
}

}  // namespace

namespace http_transfer {

Limits limits_for(const HttpClientOptions& options, const HttpRequest& request) {
  // A large streamed attachment gets the same allowance as a large body in memory.
  const std::uint64_t upload_bytes = request.body         ? request.body->size()
                                     : request.bodySource ? request.bodySource->size()
                                                          : 0;
  Limits limits;
  limits.connect_timeout = options.connect_timeout;
  limits.low_speed_bytes_per_second = options.low_speed_bytes_per_second;
  limits.low_speed_time = options.low_speed_time;
  // Whole 64 KiB steps only. With a time_limit of 60000 ms and a 200000-byte body, 200000 / 65536
  // = 3, so the deadline is 63000 ms.
  limits.deadline =
      options.time_limit + std::chrono::seconds(static_cast<long long>(upload_bytes / kUploadBytesPerExtraSecond));
  limits.max_answer_bytes = options.max_answer_bytes;
  return limits;
}

HttpResult refused() { return failure(HttpFailure::refused, kRefusedText); }

HttpResult answer_too_large() { return failure(HttpFailure::other, kHttpAnswerTooLargeText); }

HttpResult body_failed(std::string what) {
  // An empty text from the source falls back to the general message.
  return failure(HttpFailure::body, what.empty() ? std::string(kBodyFailedText) : std::move(what));
}

HttpResult aborted() { return failure(HttpFailure::other, kAbortedText); }

}  // namespace http_transfer

bool is_http_url(std::string_view url) {
  return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options),
      stopping_(std::make_shared<std::atomic<bool>>(false)),
      pool_(static_cast<std::size_t>(std::max(1, options.workers))) {
  static std::once_flag once;
  // The platform set-up runs once per process, however many clients are built.
  std::call_once(once, [] { http_transfer::prepare(); });
}

HttpClient::~HttpClient() {
  // Set before the pool stops, so transfers under way see it and workers drop their results.
  stopping_->store(true);
  pool_.stop();
  pool_.join();
}

HttpResult HttpClient::perform(const HttpRequest& request) const {
  if (!is_http_url(request.url)) return http_transfer::refused();
  return http_transfer::transfer(request, http_transfer::limits_for(options_, request), *stopping_);
}

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  // The executor of the awaiting coroutine, where the result will resume it.
  auto core = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      [this, core](auto handler, HttpRequest request) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(pool_, [this, core, shared, request = std::move(request)] {
          HttpResult result = perform(request);
          // Once stopping, the result is dropped and the coroutine is never resumed.
          if (stopping_->load()) return;
          asio::post(core, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace vx::core
