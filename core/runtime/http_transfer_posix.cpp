// The transfer through libcurl.
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <optional>

#include "core/runtime/http_transfer.h"

namespace vx::core::http_transfer {

namespace {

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

size_t append_body(char* data, size_t size, size_t count, void* user) {
  const std::size_t n = size * count;
  // Fewer bytes than handed over: libcurl ends the transfer (CURLE_WRITE_ERROR).
  return static_cast<AnswerBody*>(user)->append({data, n}) ? n : 0;
}

int check_stopping(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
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
  std::optional<std::string> error;
};

size_t pull_body(char* buffer, size_t size, size_t count, void* user) {
  auto& pull = *static_cast<BodyPull*>(user);
  try {
    return pull.source.read({reinterpret_cast<std::uint8_t*>(buffer), size * count});
  } catch (const std::exception& e) {
    pull.error = e.what();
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

}  // namespace

void prepare() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpResult transfer(const HttpRequest& request, const Limits& limits, const std::atomic<bool>& stopping) {
  HttpResult result;
  CURL* curl = thread_handle();
  if (!curl) {
    result.failure = HttpFailure::other;
    return result;
  }

  AnswerBody sink(limits.max_answer_bytes);
  char error_text[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const auto& [name, value] : request.headers) headers.add(value.empty() ? name + ";" : name + ": " + value);
  // A larger body must not wait for a "100 Continue" that some servers never send.
  headers.add("Expect:");

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is the answer, never followed (see HttpClient).
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes_per_second);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
  // An announced length above the limit is refused before any of the body is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_answer_bytes));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, check_stopping);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stopping));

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

  if (pull && pull->error) return body_failed(std::move(*pull->error));

  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.response = HttpResponse{static_cast<int>(status), sink.take()};
    return result;
  }
  if (code == CURLE_FILESIZE_EXCEEDED || (code == CURLE_WRITE_ERROR && sink.too_large())) return answer_too_large();
  switch (code) {
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      result.failure = HttpFailure::other;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      return aborted();
    case CURLE_UNSUPPORTED_PROTOCOL:
      return refused();
    default:
      result.failure = HttpFailure::no_response;
      break;
  }
  result.message = error_text[0] ? error_text : curl_easy_strerror(code);
  return result;
}

}  // namespace vx::core::http_transfer
