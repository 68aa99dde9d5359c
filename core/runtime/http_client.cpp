#include "core/runtime/http_client.h"

#include <curl/curl.h>

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cctype>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>

namespace vx::core {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// One easy handle per worker thread, reset between transfers: its connection and DNS caches
// survive, so a poll every few seconds does not pay a new TLS handshake each time.
struct ThreadHandle {
  CURL* handle = nullptr;
  ~ThreadHandle() {
    if (handle) curl_easy_cleanup(handle);
  }
};

CURL* thread_handle() {
  thread_local ThreadHandle slot;
  if (!slot.handle)
    slot.handle = curl_easy_init();
  else
    curl_easy_reset(slot.handle);
  return slot.handle;
}

// The answer body as it arrives, up to a limit; a larger one ends the transfer.
struct BodySink {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const std::size_t n = size * count;
  if (n > sink->limit - sink->body.size()) {
    sink->too_large = true;
    return 0;  // fewer bytes than handed over: libcurl ends the transfer (CURLE_WRITE_ERROR)
  }
  sink->body.append(data, n);
  return n;
}

// A request body adds a second per this many bytes to the deadline.
constexpr std::size_t kUploadBytesPerExtraSecond = 64 * 1024;

int check_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(user)->load() ? 1 : 0;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(list, line.c_str())) list = next;
  }
};

// A streamed request body as libcurl pulls it; the source's failure is kept for the result.
struct BodyPull {
  ByteSource& source;
  std::string error;
};

size_t pull_body(char* buffer, size_t size, size_t count, void* user) {
  auto& pull = *static_cast<BodyPull*>(user);
  try {
    return pull.source.read({reinterpret_cast<std::uint8_t*>(buffer), size * count});
  } catch (const std::exception& e) {
    pull.error = e.what();
    if (pull.error.empty()) pull.error = "Der Inhalt der Anfrage konnte nicht erzeugt werden.";
    return CURL_READFUNC_ABORT;
  }
}

int rewind_body(void* user, curl_off_t offset, int origin) {
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  try {
    static_cast<BodyPull*>(user)->source.restart();
    return CURL_SEEKFUNC_OK;
  } catch (...) {
    return CURL_SEEKFUNC_FAIL;
  }
}

// Larger pieces of a streamed body mean fewer reads and sends; libcurl takes up to 2 MB.
constexpr long kStreamedBodyPiece = 512 * 1024;

constexpr const char* kRefusedText = "Nur http- und https-Adressen sind erlaubt";

}  // namespace

bool is_http_url(std::string_view url) {
  return starts_with_nocase(url, "http://") || starts_with_nocase(url, "https://");
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options),
      stopping_(std::make_shared<std::atomic<bool>>(false)),
      pool_(static_cast<std::size_t>(std::max(1, options.workers))) {
  init_curl_once();
}

HttpClient::~HttpClient() {
  stopping_->store(true);
  pool_.stop();
  pool_.join();
}

HttpResult HttpClient::perform(const HttpRequest& request) const {
  HttpResult result;
  if (!is_http_url(request.url)) {
    result.failure = HttpFailure::refused;
    result.message = kRefusedText;
    return result;
  }
  CURL* curl = thread_handle();
  if (!curl) {
    result.failure = HttpFailure::other;
    return result;
  }

  BodySink sink;
  sink.limit = options_.max_answer_bytes;
  char error_text[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const auto& [name, value] : request.headers) headers.add(value.empty() ? name + ";" : name + ": " + value);
  // A larger body must not wait for a "100 Continue" that some servers never send.
  headers.add("Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is the answer, never followed (see the class comment).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.low_speed_time.count()));
  // A large streamed attachment gets the same allowance as a large body in memory.
  const std::uint64_t upload_bytes =
      request.body ? request.body->size() : request.bodySource ? request.bodySource->size() : 0;
  const auto deadline =
      options_.time_limit + std::chrono::seconds(static_cast<long long>(upload_bytes / kUploadBytesPerExtraSecond));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
  // An announced length above the limit is refused before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_answer_bytes));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, stopping_.get());

  std::optional<BodyPull> pull;
  if (request.bodySource) {
    pull.emplace(BodyPull{*request.bodySource, {}});
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySource->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, pull_body);
    curl_easy_setopt(curl, CURLOPT_READDATA, &*pull);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, rewind_body);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &*pull);
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kStreamedBodyPiece);
  } else if (request.method == "GET" && !request.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    const std::string& payload = request.body ? *request.body : std::string();
    if (request.body || request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    }
  }

  CURLcode code = curl_easy_perform(curl);
  // The handle stays with the thread; it must not keep pointers into this frame.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_SEEKDATA, nullptr);

  if (pull && !pull->error.empty()) {
    result.failure = HttpFailure::body;
    result.message = std::move(pull->error);
    return result;
  }

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.response = HttpResponse{static_cast<int>(status), std::move(sink.body)};
    return result;
  }
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && sink.too_large)) {
    result.failure = HttpFailure::other;
    result.message = kHttpAnswerTooLargeText;
    return result;
  }
  switch (code) {
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      result.failure = HttpFailure::other;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      result.failure = HttpFailure::other;
      result.message = "Übertragung abgebrochen";
      return result;
    case CURLE_UNSUPPORTED_PROTOCOL:
      result.failure = HttpFailure::refused;
      result.message = kRefusedText;
      return result;
    default:
      result.failure = HttpFailure::no_response;
      break;
  }
  result.message = error_text[0] ? error_text : curl_easy_strerror(code);
  return result;
}

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  auto core = co_await asio::this_coro::executor;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      [this, core](auto handler, HttpRequest request) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        asio::post(pool_, [this, core, shared, request = std::move(request)] {
          HttpResult result = perform(request);
          if (stopping_->load()) return;
          asio::post(core, [shared, result = std::move(result)]() mutable { (*shared)(std::move(result)); });
        });
      },
      asio::use_awaitable, std::move(request));
}

}  // namespace vx::core
