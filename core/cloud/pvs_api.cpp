/*
 * Builds and sends requests to the practice backend and folds every outcome into a PvsApiResponse.
 * The base comes from an explicit base, else the environment override, else the build setting.
 * buildPvsRequest lays the caller's headers over the JSON defaults, and normalizePvsResult maps
 * what the transport returned to ok, status and data. callPvsApi ties these together and turns a
 * thrown exception into a failed answer.
 */
#include "core/cloud/pvs_api.h"

#include <strings.h>
#include <cstdlib>

#include "core/crypto/utf8_text.h"
#include "core/runtime/diagnostics.h"
#include "core/runtime/json_fields.h"
#include "core/runtime/json_nesting.h"

namespace vx::core {

namespace {

bool sameHeaderName(std::string_view a, std::string_view b) {
  // Sizes are compared first, so "Accept" never matches "Accept-Language"; strncasecmp then
  // ignores ASCII letter case.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

nlohmann::ordered_json PvsApiResponse::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = ok;
  out["status"] = status;
  out["data"] = nlohmann::ordered_json::parse(compactJson(data));
  return out;
}

std::string resolveApiBaseUrl(std::string_view overrideUrl, std::string_view productionOrigin) {
  std::string_view base = overrideUrl.substr(0, 4) == "http" ? overrideUrl : productionOrigin;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

std::string getApiBaseUrl() {
  const char* fromEnvironment = std::getenv(kApiUrlEnvironmentVariable);
  // An environment value that does not begin with "http" is ignored in favour of VX_API_URL, which
  // resolveApiBaseUrl tests the same way.
  std::string_view overrideUrl = (fromEnvironment && std::string_view(fromEnvironment).substr(0, 4) == "http")
                                     ? std::string_view(fromEnvironment)
                                     : std::string_view(VX_API_URL);
  return resolveApiBaseUrl(overrideUrl, VX_PRODUCTION_API_ORIGIN);
}

HttpRequest buildPvsRequest(const std::string& base, const std::string& endpoint, const PvsRequestOptions& options) {
  HttpRequest request;
  request.method = options.method;
  // rfind at position 0 is a prefix test, so a whole address bypasses the base.
  request.url = endpoint.rfind("http", 0) == 0 ? endpoint : base + endpoint;
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  for (const auto& [name, value] : options.headers) {
    bool replaced = false;
    for (auto& header : request.headers) {
      // Each matching entry is overwritten, including caller headers appended earlier, so a later
      // caller header replaces an earlier one of the same name.
      if (sameHeaderName(header.first, name)) {
        header = {name, value};
        replaced = true;
      }
    }
    if (!replaced) request.headers.emplace_back(name, value);
  }
  // A GET never carries a body, even when one is given.
  if (options.body && options.method != "GET") request.body = compactJson(*options.body);
  return request;
}

PvsApiResponse normalizePvsResult(const HttpResult& result) {
  PvsApiResponse response;
  if (result.response) {
    const HttpResponse& http = *result.response;
    response.status = http.status;
    response.ok = http.status >= 200 && http.status <= 299;
    // A body nested deeper than any answer of the backend is read as not JSON.
    auto parsed = jsonNestingWithin(http.body) ? nlohmann::json::parse(http.body, nullptr, /*allow_exceptions=*/false)
                                               : nlohmann::json(nlohmann::json::value_t::discarded);
    if (!parsed.is_discarded()) {
      response.data = std::move(parsed);
    } else if (response.ok && http.body.empty()) {
      response.data = nlohmann::json::object();
    } else if (response.ok) {
      // Not the backend's answer but a page of something in between (a proxy, a portal's
      // sign-in): the request did not arrive, whatever the status says. It is not sent again.
      response.ok = false;
      response.data = nlohmann::json{{"error", kPvsAnswerNotJsonText}};
    } else {
      // A failing status with a non-JSON body keeps the body as a JSON string after repairUtf8.
      response.data = repairUtf8(http.body);
    }
    return response;
  }
  response.ok = false;
  response.status = 0;
  std::string error;
  // Only no_response gets the fixed connection text; every other failure uses the transport's
  // message or the generic text.
  switch (result.failure) {
    case HttpFailure::no_response:
      error = kPvsConnectionFailedText;
      break;
    default:
      error = result.message.empty() ? kPvsUnknownNetworkErrorText : result.message;
      break;
  }
  response.data = nlohmann::json{{"error", error}};
  return response;
}

asio::awaitable<PvsApiResponse> PvsApiClient::callPvsApi(std::string endpoint, PvsRequestOptions options) {
  try {
    // A given base is resolved against an empty origin, so one not beginning with "http" gives an
    // empty base and the endpoint is sent as it is.
    std::string base = base_ ? resolveApiBaseUrl(*base_, "") : getApiBaseUrl();
    HttpRequest request = buildPvsRequest(base, endpoint, options);
    HttpResult result = co_await http_.send(std::move(request));
    if (!result.response) diagnostic("callPvsApi " + options.method + " " + endpoint + ": " + result.message);
    co_return normalizePvsResult(result);
  } catch (const std::exception& e) {
    diagnostic(std::string("callPvsApi: ") + e.what());
    PvsApiResponse response;
    // The default answer has ok false and status 0; an exception with an empty message gets the
    // generic network text.
    response.data = nlohmann::json{{"error", e.what()[0] ? std::string(e.what()) : kPvsUnknownNetworkErrorText}};
    co_return response;
  }
}

}  // namespace vx::core
