// The transfer through WinHTTP, synchronous on the client's worker.
//
// WinHTTP's own time limits are not enough to end every transfer in time: under Wine the
// receive limit of WinHttpSetTimeouts does not apply while the answer is awaited, and each
// limit counts one wait, not the whole request. So the overall deadline is our own: before every
// blocking step (connect and send, each piece of the body, the wait for the answer, each read)
// the step's limits are cut to the time still left, and a step that finds none left ends the
// transfer. A timed-out step fails with ERROR_WINHTTP_TIMEOUT on Windows and WSAETIMEDOUT under
// Wine; both mean no answer arrived.
#include <windows.h>
#include <winhttp.h>
#include <winsock2.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/runtime/http_transfer.h"

namespace vx::core::http_transfer {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(std::max(n, 0)), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

struct Handle {
  HINTERNET handle = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : handle(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle) WinHttpCloseHandle(handle);
  }
  explicit operator bool() const { return handle != nullptr; }
};

// One session for the process (WinHTTP sessions are shared between threads): connections kept
// alive are reused, so a poll every few seconds does not pay a new TLS handshake each time. The
// proxy is the system's, as the operator configured it for Windows.
HINTERNET session() {
  static const HINTERNET shared = [] {
    HINTERNET h = WinHttpOpen(L"Velantrix-PVS-Bridge", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    // Before Windows 8.1 (and in some Wine versions) only the static proxy settings exist.
    if (!h)
      h = WinHttpOpen(L"Velantrix-PVS-Bridge", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0);
    return h;
  }();
  return shared;
}

std::string system_text(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result;
  if (n && text) {
    result = narrow({text, n});
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
      result.pop_back();
  }
  if (text) LocalFree(text);
  return result;
}

constexpr const char* kTimeoutText = "Zeitlimit der Anfrage überschritten";

bool is_timeout(DWORD code) { return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT; }

HttpResult failed(DWORD code) {
  if (code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) return refused();
  HttpResult result;
  switch (code) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_INVALID_PARAMETER:
    case ERROR_WINHTTP_INTERNAL_ERROR:
      result.failure = HttpFailure::other;
      break;
    default:
      // Connection, name resolution, TLS (the certificate checked against the system's
      // store), time limits: no complete answer arrived.
      result.failure = HttpFailure::no_response;
      break;
  }
  std::string text = is_timeout(code) ? std::string(kTimeoutText) : system_text(code);
  result.message = "WinHTTP " + std::to_string(code) + (text.empty() ? "" : ": " + text);
  return result;
}

HttpResult timed_out() {
  HttpResult result;
  result.failure = HttpFailure::no_response;
  result.message = kTimeoutText;
  return result;
}

// The time still left of the deadline, and the limits of the next blocking step cut to it.
class Deadline {
 public:
  Deadline(const Limits& limits) : limits_(limits), end_(Clock::now() + limits.deadline) {}

  bool passed() const { return left() <= milliseconds(0); }

  // False when no time is left or WinHTTP refuses the limits.
  bool cut(HINTERNET request) const {
    const milliseconds rest = left();
    if (rest <= milliseconds(0)) return false;
    // 0 would mean "no limit" to WinHTTP.
    auto clip = [&](milliseconds limit) {
      return static_cast<int>(std::max<long long>(1, std::min(limit, rest).count()));
    };
    const int connect = clip(limits_.connect_timeout);
    // The stall limit: a step that moves no byte for this long fails. The rate below which the
    // libcurl transfer gives up is not measured here; the default (1 byte/s) amounts to this.
    const int stall = clip(std::chrono::duration_cast<milliseconds>(limits_.low_speed_time));
    if (!WinHttpSetTimeouts(request, connect, connect, stall, stall)) return false;
    DWORD wait = static_cast<DWORD>(stall);
    return WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
  }

 private:
  milliseconds left() const { return std::chrono::duration_cast<milliseconds>(end_ - Clock::now()); }

  const Limits& limits_;
  Clock::time_point end_;
};

// The request body, in memory or streamed, handed over in pieces so the deadline is checked
// between them.
class BodyPieces {
 public:
  explicit BodyPieces(const HttpRequest& request) : request_(request) {}

  std::uint64_t size() const {
    if (request_.bodySource) return request_.bodySource->size();
    return request_.body ? request_.body->size() : 0;
  }

  // Starts a pass from the first byte again (the request is sent once more).
  void restart() {
    offset_ = 0;
    if (request_.bodySource && started_) request_.bodySource->restart();
    started_ = true;
  }

  // The next piece, empty at the end; throws what the source throws.
  std::string_view next() {
    if (request_.bodySource) {
      buffer_.resize(kPiece);
      const std::size_t n = request_.bodySource->read(buffer_);
      return {reinterpret_cast<const char*>(buffer_.data()), n};
    }
    if (!request_.body) return {};
    std::string_view rest = std::string_view(*request_.body).substr(offset_);
    rest = rest.substr(0, kPiece);
    offset_ += rest.size();
    return rest;
  }

 private:
  static constexpr std::size_t kPiece = 512 * 1024;
  const HttpRequest& request_;
  std::vector<std::uint8_t> buffer_;
  std::size_t offset_ = 0;
  bool started_ = false;
};

// How often a request is sent once more when WinHTTP asks for it (a connection kept alive that
// the server had closed, a proxy that wants the request again).
constexpr int kSendAttempts = 3;

// The most read from the answer at once.
constexpr DWORD kReadPiece = 1024 * 1024;

constexpr const char* kBodyShortText = "Der Inhalt der Anfrage war kürzer als angekündigt.";

}  // namespace

void prepare() { session(); }

HttpResult transfer(const HttpRequest& request, const Limits& limits, const std::atomic<bool>& stopping) {
  const Deadline deadline(limits);
  HINTERNET shared = session();
  if (!shared) return failed(GetLastError());

  const std::wstring url = widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) return failed(GetLastError());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return refused();
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring target = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                        std::wstring(parts.lpszExtraInfo ? parts.lpszExtraInfo : L"", parts.dwExtraInfoLength);
  if (target.empty() || target.front() != L'/') target.insert(0, 1, L'/');

  Handle connection(WinHttpConnect(shared, host.c_str(), parts.nPort, 0));
  if (!connection) return failed(GetLastError());
  const std::wstring verb = widen(request.method);
  Handle handle(WinHttpOpenRequest(connection.handle, verb.c_str(), target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!handle) return failed(GetLastError());

  // A redirect is the answer, never followed (see HttpClient); cookies are neither kept nor
  // sent, as with the libcurl transfer. No security flag is lowered: the certificate is checked
  // against the system's store and the host name.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(handle.handle, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never) ||
      !WinHttpSetOption(handle.handle, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
    return failed(GetLastError());

  for (const auto& [name, value] : request.headers) {
    const std::wstring line = widen(name + ": " + value);
    if (!WinHttpAddRequestHeaders(handle.handle, line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return failed(GetLastError());
  }

  BodyPieces body(request);
  const std::uint64_t total = body.size();
  // WinHTTP announces at most 4 GiB - 1 in the length it takes; larger bodies are refused by
  // their callers long before (attachments are capped far below).
  if (total > 0xFFFFFFFEull) return failed(ERROR_INVALID_PARAMETER);

  bool answered = false;
  for (int attempt = 0; attempt < kSendAttempts && !answered; ++attempt) {
    if (stopping.load()) return aborted();
    if (!deadline.cut(handle.handle)) return deadline.passed() ? timed_out() : failed(GetLastError());
    if (!WinHttpSendRequest(handle.handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(total), 0))
      return failed(GetLastError());
    try {
      body.restart();
      std::uint64_t sent = 0;
      while (sent < total) {
        std::string_view piece = body.next();
        if (piece.empty()) return body_failed(kBodyShortText);
        piece = piece.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - sent)));
        if (stopping.load()) return aborted();
        if (!deadline.cut(handle.handle)) return deadline.passed() ? timed_out() : failed(GetLastError());
        DWORD written = 0;
        if (!WinHttpWriteData(handle.handle, piece.data(), static_cast<DWORD>(piece.size()), &written))
          return failed(GetLastError());
        sent += piece.size();
      }
    } catch (const std::exception& e) {
      return body_failed(e.what());
    }
    if (!deadline.cut(handle.handle)) return deadline.passed() ? timed_out() : failed(GetLastError());
    if (WinHttpReceiveResponse(handle.handle, nullptr)) {
      answered = true;
    } else if (DWORD code = GetLastError(); code != ERROR_WINHTTP_RESEND_REQUEST) {
      return failed(code);
    }
  }
  if (!answered) return failed(ERROR_WINHTTP_RESEND_REQUEST);

  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX))
    return failed(GetLastError());

  AnswerBody answer(limits.max_answer_bytes);
  // An announced length above the limit is refused before any of the body is read.
  wchar_t length_text[32] = {0};
  DWORD length_size = sizeof length_text;
  if (WinHttpQueryHeaders(handle.handle, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                          &length_size, WINHTTP_NO_HEADER_INDEX)) {
    const unsigned long long announced = wcstoull(length_text, nullptr, 10);
    if (!answer.fits(announced)) return answer_too_large();
  }

  if (request.method != "HEAD") {
    std::vector<char> buffer;
    for (;;) {
      if (stopping.load()) return aborted();
      if (!deadline.cut(handle.handle)) return deadline.passed() ? timed_out() : failed(GetLastError());
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(handle.handle, &available)) return failed(GetLastError());
      if (available == 0) break;
      buffer.resize(std::min<DWORD>(available, kReadPiece));
      DWORD read = 0;
      if (!WinHttpReadData(handle.handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read))
        return failed(GetLastError());
      if (read == 0) break;
      if (!answer.append({buffer.data(), read})) return answer_too_large();
    }
  }

  HttpResult result;
  result.response = HttpResponse{static_cast<int>(status), answer.take()};
  return result;
}

}  // namespace vx::core::http_transfer
