#pragma once

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/runtime/http_client.h"

namespace vx::core {

// The normalised answer of every practice backend call. `ok` is true for a status from 200 to
// 299 whose body is JSON or empty (an empty body reads as {}); a 2xx body that is not JSON is
// a failure with `data` {"error": kPvsAnswerNotJsonText}, since callers delete or keep data by
// `ok`. A redirect (3xx) is a failure with its status, never followed. `status` is 0 when no
// answer arrived, and `data` then holds {"error": text}.
struct PvsApiResponse {
  bool ok = false;
  int status = 0;
  nlohmann::json data = nlohmann::json::object();

  // {"ok":…,"status":…,"data":…}
  nlohmann::ordered_json toJson() const;
};

struct PvsRequestOptions {
  std::string method = "GET";  // "GET", "POST" or "PATCH"
  std::optional<nlohmann::json> body;
  // Sent after the defaults; a header of the same name (letter case ignored) replaces a default.
  std::vector<std::pair<std::string, std::string>> headers;
};

inline constexpr const char* kPvsConnectionFailedText =
    "Verbindung zum Velantrix-Server fehlgeschlagen. Bitte Internetverbindung prüfen.";
inline constexpr const char* kPvsUnknownNetworkErrorText = "Unbekannter Netzwerkfehler";
inline constexpr const char* kPvsAnswerNotJsonText =
    "Unerwartete Antwort statt der Daten des Velantrix-Servers (keine JSON-Daten, z. B. die Seite eines Proxys "
    "oder einer Anmeldung). Bitte Server-Adresse und Proxy-Einstellungen prüfen.";
inline constexpr const char* kApiUrlEnvironmentVariable = "VELANTRIX_API_URL";

// The base put in front of an endpoint path: an override beginning with "http" (without its
// trailing "/"), else the production origin. Pure, for tests.
std::string resolveApiBaseUrl(std::string_view overrideUrl, std::string_view productionOrigin);

// The base of this process: the environment variable VELANTRIX_API_URL, else the build setting
// VX_API_URL, else the production origin VX_PRODUCTION_API_ORIGIN.
std::string getApiBaseUrl();

// The full request that callPvsApi sends for `endpoint` (a path beginning with "/" resolved
// against `base`, or a whole address beginning with "http").
HttpRequest buildPvsRequest(const std::string& base, const std::string& endpoint, const PvsRequestOptions& options);

// Turns what the transport yielded into the normalised answer.
PvsApiResponse normalizePvsResult(const HttpResult& result);

// The bridge's only road to the practice backend. Never throws: every problem becomes an
// answer with `ok` false. Sent once: an answer is never followed by a second attempt.
class PvsApiClient {
 public:
  // Without `base`: getApiBaseUrl() at each call. A given base loses its trailing "/".
  explicit PvsApiClient(HttpClient& http, std::optional<std::string> base = std::nullopt)
      : http_(http), base_(std::move(base)) {}

  asio::awaitable<PvsApiResponse> callPvsApi(std::string endpoint, PvsRequestOptions options);
  // A GET. Not a default argument of the coroutine above: GCC 12 destroys such an argument
  // twice when the call is awaited inside another coroutine.
  asio::awaitable<PvsApiResponse> callPvsApi(std::string endpoint) {
    return callPvsApi(std::move(endpoint), PvsRequestOptions{});
  }

 private:
  HttpClient& http_;
  std::optional<std::string> base_;
};

}  // namespace vx::core
