/*
 * Builds the hosted project's settings from build defaults and environment overrides, and derives
 * each service address from them. loadCloudConfig reads every setting and emulator variable,
 * accepting an emulator only as a loopback host:port checked by isLoopbackHostPort. The URL
 * methods route through authBase and storageBase, which pick the emulator or the production host,
 * and percentEncode escapes each value placed into a URL.
 */
#include "core/cloud/cloud_config.h"

#include <charconv>
#include <cstdlib>

#include "core/runtime/diagnostics.h"

namespace vx::core {

namespace {

constexpr std::string_view kIdentityToolkitHost = "identitytoolkit.googleapis.com";
constexpr std::string_view kSecureTokenHost = "securetoken.googleapis.com";
constexpr std::string_view kFirestoreHost = "firestore.googleapis.com:443";
constexpr std::string_view kStorageHost = "firebasestorage.googleapis.com";

// Production "https://<host>", or the emulator's "http://<emulator>/<host>" (the sign-in
// emulator serves the production host names as path prefixes).
std::string authBase(const CloudConfig& config, std::string_view productionHost) {
  if (config.authEmulatorHost) return "http://" + *config.authEmulatorHost + "/" + std::string(productionHost);
  return "https://" + std::string(productionHost);
}

std::string storageBase(const CloudConfig& config) {
  std::string base =
      config.storageEmulatorHost ? "http://" + *config.storageEmulatorHost : "https://" + std::string(kStorageHost);
  // The bucket is escaped as one segment; the base ends in "/o", to which the upload URL adds
  // "?name=" and the object URL adds "/" and the escaped path.
  return base + "/v0/b/" + percentEncode(config.storageBucket) + "/o";
}

}  // namespace

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                 c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high and low four bits each become one hex digit: a space (0x20) becomes "%20" and "/"
      // becomes "%2F", so a storage path with slashes stays a single URL segment.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string CloudConfig::identityToolkitUrl(std::string_view method) const {
  return authBase(*this, kIdentityToolkitHost) + "/v1/accounts:" + std::string(method) +
         "?key=" + percentEncode(apiKey);
}

std::string CloudConfig::secureTokenUrl() const {
  return authBase(*this, kSecureTokenHost) + "/v1/token?key=" + percentEncode(apiKey);
}

std::string CloudConfig::databaseName() const { return "projects/" + projectId + "/databases/(default)"; }

std::string CloudConfig::firestoreTarget() const {
  // The production target names port 443 explicitly because it is a gRPC host:port, not a URL.
  return firestoreEmulatorHost ? *firestoreEmulatorHost : std::string(kFirestoreHost);
}

std::string CloudConfig::storageUploadUrl(std::string_view storagePath) const {
  return storageBase(*this) + "?name=" + percentEncode(storagePath);
}

std::string CloudConfig::storageObjectUrl(std::string_view storagePath) const {
  return storageBase(*this) + "/" + percentEncode(storagePath);
}

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

bool isLoopbackHostPort(std::string_view hostPort) {
  std::string_view host;
  std::string_view port;
  // A bracketed IPv6 literal must be followed directly by "]:"; the host keeps its brackets, so
  // "[::1]:8080" gives host "[::1]" and port "8080".
  if (hostPort.starts_with('[')) {
    auto close = hostPort.find("]:");
    if (close == std::string_view::npos) return false;
    host = hostPort.substr(0, close + 1);
    port = hostPort.substr(close + 2);
  } else {
    // The last colon splits, so an unbracketed "::1:80" gives host "::1", which matches no
    // accepted form and is refused.
    auto colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) return false;
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  int number = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  // The port must be consumed whole and lie in 1 to 65535: "9099x" and "0" both fail here.
  if (error != std::errc() || end != port.data() + port.size() || number < 1 || number > 65535) return false;
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  std::string_view rest = host;
  while (!rest.empty()) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    int value = 0;
    auto [partEnd, partError] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || partError != std::errc() || partEnd != part.data() + part.size() ||
        value > 255)
      return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
    // A trailing dot, as in "127.0.0.1.", is refused instead of being counted as an empty part.
    if (rest.empty()) return false;
  }
  // Exactly four parts are required, so "127.1" is refused.
  return parts == 4;
}

CloudConfig loadCloudConfig(const EnvironmentReader& environment) {
  auto setting = [&](const char* variable, const char* built) {
    auto value = environment(variable);
    // A set variable wins even when it is empty, which is how the project id can be blanked at run
    // time.
    return value ? *value : std::string(built);
  };
  CloudConfig config;
  config.projectId = setting("VELANTRIX_FIREBASE_PROJECT_ID", VX_FIREBASE_PROJECT_ID);
  config.apiKey = setting("VELANTRIX_FIREBASE_API_KEY", VX_FIREBASE_API_KEY);
  config.authDomain = setting("VELANTRIX_FIREBASE_AUTH_DOMAIN", VX_FIREBASE_AUTH_DOMAIN);
  config.storageBucket = setting("VELANTRIX_FIREBASE_STORAGE_BUCKET", VX_FIREBASE_STORAGE_BUCKET);
  config.appId = setting("VELANTRIX_FIREBASE_APP_ID", VX_FIREBASE_APP_ID);
  config.messagingSenderId = setting("VELANTRIX_FIREBASE_MESSAGING_SENDER_ID", VX_FIREBASE_MESSAGING_SENDER_ID);

  bool refused = false;
  auto emulator = [&](const char* variable) -> std::optional<std::string> {
    auto value = environment(variable);
    // For emulators an empty value counts as unset, unlike the settings above.
    if (!value || value->empty()) return std::nullopt;
    if (!isLoopbackHostPort(*value)) {
      diagnostic(std::string(variable) + "=" + *value +
                 " refused: emulators are reached without TLS, so only host:port on this machine "
                 "(127.0.0.1, localhost, [::1]) is accepted; hosted services stay unconfigured");
      refused = true;
      return std::nullopt;
    }
    return value;
  };
  config.authEmulatorHost = emulator(kFirebaseAuthEmulatorHostVariable);
  config.firestoreEmulatorHost = emulator(kFirestoreEmulatorHostVariable);
  config.storageEmulatorHost = emulator(kFirebaseStorageEmulatorHostVariable);
  // All three emulator variables are evaluated first, so each refusal gets its own diagnostic;
  // clearing the project id then makes configured() false, so nothing falls back to production.
  if (refused) config.projectId.clear();
  return config;
}

}  // namespace vx::core
