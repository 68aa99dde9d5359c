#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// The deployment settings of the hosted project and where each service is reached.
//
// The settings are build settings (VX_FIREBASE_*), each overridden at run time by the environment
// variable VELANTRIX_FIREBASE_<NAME> when that is set (also when set to the empty text, which is
// how a build with a project can be run without one). Emulators are chosen with the ecosystem's
// own variables FIREBASE_AUTH_EMULATOR_HOST, FIRESTORE_EMULATOR_HOST and
// FIREBASE_STORAGE_EMULATOR_HOST ("host:port"); they are spoken to without TLS, so only a
// loopback host is accepted.
struct CloudConfig {
  std::string projectId;
  std::string apiKey;
  std::string authDomain;
  std::string storageBucket;
  std::string appId;
  std::string messagingSenderId;
  // "host:port" of an emulator on this machine, or nothing for the production service.
  std::optional<std::string> authEmulatorHost;
  std::optional<std::string> firestoreEmulatorHost;
  std::optional<std::string> storageEmulatorHost;

  // Without a project id there are no hosted services: no user is reported, sign-in fails with
  // kCloudNotConfiguredText, documents are never touched, uploads fail.
  bool configured() const { return !projectId.empty(); }

  // "https://identitytoolkit.googleapis.com/v1/accounts:<method>?key=<apiKey>" (through the
  // emulator when one is set).
  std::string identityToolkitUrl(std::string_view method) const;
  // The token endpoint that turns a refresh token into a fresh ID token.
  std::string secureTokenUrl() const;
  // "projects/<projectId>/databases/(default)".
  std::string databaseName() const;
  // host:port of the gRPC endpoint, and whether it is reached with TLS.
  std::string firestoreTarget() const;
  bool firestoreUsesTls() const { return !firestoreEmulatorHost.has_value(); }
  // The address that creates the object `storagePath` in the bucket.
  std::string storageUploadUrl(std::string_view storagePath) const;
  // The address of the object's metadata (GET), for tools and tests.
  std::string storageObjectUrl(std::string_view storagePath) const;
};

inline constexpr const char* kFirebaseAuthEmulatorHostVariable = "FIREBASE_AUTH_EMULATOR_HOST";
inline constexpr const char* kFirestoreEmulatorHostVariable = "FIRESTORE_EMULATOR_HOST";
inline constexpr const char* kFirebaseStorageEmulatorHostVariable = "FIREBASE_STORAGE_EMULATOR_HOST";

// Reads one environment variable; nothing when it is not set.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// The build settings with the overrides of `environment`. An emulator variable whose host is not
// a loopback address (127.0.0.0/8, "localhost", "[::1]") or that is no "host:port" leaves the
// hosted services not configured, with a note on the diagnostic output: the bridge never sends
// plain text to another machine and never quietly talks to production instead.
CloudConfig loadCloudConfig(const EnvironmentReader& environment = processEnvironment);

// True for "host:port" with a loopback host and a port from 1 to 65535.
bool isLoopbackHostPort(std::string_view hostPort);

// `text` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX.
std::string percentEncode(std::string_view text);

}  // namespace vx::core
