/*
 * Checks the arguments, runs one backend call to completion on a short-lived runtime, and prints
 * the response's JSON form on stdout, exiting 0 only when the response is ok.
 */
#include <iostream>

#include "core/cloud/pvs_api.h"
#include "core/runtime/core_runtime.h"
#include "host/cli/cli.h"

namespace vx::cli {

// A technician's connectivity check: one practice backend call, the normalised answer on stdout.
int run_api(const Args& args) {
  constexpr const char* kUsage = "Aufruf: velantrix-bridge api GET|POST|PATCH ENDPUNKT [JSON]";
  if (args.size() < 2 || args.size() > 3) return usage_error(kUsage);
  const std::string& method = args[0];
  if (method != "GET" && method != "POST" && method != "PATCH") return usage_error(kUsage);
  core::PvsRequestOptions options;
  options.method = method;
  if (args.size() == 3) {
    // Parsed without exceptions, so malformed JSON becomes a discarded value and a usage error
    // with exit 2 rather than a throw.
    auto body = nlohmann::json::parse(args[2], nullptr, /*allow_exceptions=*/false);
    if (body.is_discarded()) return usage_error("Der Inhalt ist kein gültiges JSON: " + args[2]);
    options.body = std::move(body);
  }

  core::CoreRuntime runtime;
  core::HttpClient http;
  core::PvsApiClient api(http);
  // The runtime is started before run_blocking drives the call and stopped once its response is
  // back.
  runtime.start();
  core::PvsApiResponse response = runtime.run_blocking(api.callPvsApi(args[1], std::move(options)));
  runtime.stop();
  std::cout << response.toJson().dump() << "\n";
  return response.ok ? 0 : 1;
}

}  // namespace vx::cli
