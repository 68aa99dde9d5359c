// The versions in a support bundle: what this bridge runs with, read from the libraries
// themselves where they say it at run time (a distribution update changes them without a new
// build of the bridge).
#include <curl/curl.h>
#include <glib.h>
#include <libsecret/secret.h>
#include <openssl/crypto.h>
#include <sys/utsname.h>
#include <unicode/uversion.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/cli/diagnose_probes.h"

namespace vx::cli {

namespace {

// PRETTY_NAME of /etc/os-release, e.g. "Debian GNU/Linux 12 (bookworm)".
std::string distribution() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("PRETTY_NAME=")) continue;
    std::string value = line.substr(12);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  return "unbekannt";
}

}  // namespace

std::string library_versions() {
  std::string text = "Velantrix PVS Bridge: " VX_BRIDGE_VERSION "\n";
  text += "System: " + distribution();
  utsname system{};
  if (::uname(&system) == 0) text += std::string(", Kernel ") + system.release + " " + system.machine;
  text += "\n";
  text += std::string("OpenSSL: ") + OpenSSL_version(OPENSSL_VERSION) + "\n";
  text += std::string("libcurl: ") + curl_version() + "\n";
  text += "GLib: " + std::to_string(glib_major_version) + "." + std::to_string(glib_minor_version) + "." +
          std::to_string(glib_micro_version) + "\n";
  text += "libsecret: " + std::to_string(SECRET_MAJOR_VERSION) + "." + std::to_string(SECRET_MINOR_VERSION) + "." +
          std::to_string(SECRET_MICRO_VERSION) + " (beim Bauen)\n";
  UVersionInfo icu;
  u_getVersion(icu);
  char icu_text[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(icu, icu_text);
  text += std::string("ICU: ") + icu_text + "\n";
  text += "nlohmann-json: " + std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
          std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." + std::to_string(NLOHMANN_JSON_VERSION_PATCH) +
          " (beim Bauen)\n";
  return text;
}

}  // namespace vx::cli
