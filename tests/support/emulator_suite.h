#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/cloud/cloud_config.h"
#include "core/runtime/http_client.h"
#include "tests/support/running_process.h"

namespace vx::test {

inline constexpr const char* kFirestoreEmulatorJar =
    "/usr/lib/google-cloud-sdk/platform/cloud-firestore-emulator/cloud-firestore-emulator.jar";

// The Firestore emulator jar is not on this machine (it comes with the machine image, not from a
// package source). Tests turn it into a skip whose text CTest recognises.
class EmulatorsUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The hosted-service emulators on 127.0.0.1, started through scripts/emulators.sh (firebase-tools
// installed under the build tree) and stopped with the object. Start-up of sign-in and storage
// takes about 15 s, so a test executable shares one suite (sharedEmulators()); a test that stops
// or restarts an emulator starts its own Firestore-only suite, which takes about 2 s.
class EmulatorSuite {
 public:
  enum class Services { all, firestore, authAndStorage };
  struct Options {
    Services services = Services::all;
    std::optional<int> firestorePort;                    // default: a free one
    std::optional<std::filesystem::path> firestoreData;  // documents kept across stop and start
  };

  // Throws EmulatorsUnavailable without the Firestore jar (when Firestore is wanted), and
  // std::runtime_error with the script's output when the emulators do not start.
  explicit EmulatorSuite(Options options);
  EmulatorSuite() : EmulatorSuite(Options{}) {}
  ~EmulatorSuite();
  EmulatorSuite(const EmulatorSuite&) = delete;
  EmulatorSuite& operator=(const EmulatorSuite&) = delete;

  // Ends the emulators now (Firestore writes its data when a data directory was given).
  void stop();

  const std::string& projectId() const { return projectId_; }
  const std::string& firestoreHost() const { return firestoreHost_; }  // "127.0.0.1:port"
  const std::string& authHost() const { return authHost_; }
  const std::string& storageHost() const { return storageHost_; }
  std::string storageBucket() const { return projectId_ + ".appspot.com"; }

  // A configuration of the bridge's clients that reaches these emulators.
  core::CloudConfig config() const;
  // The same as environment variables, for a bridge started as a child process.
  std::map<std::string, std::string> environment() const;

  // ---- helpers for tests (blocking, with the emulators' administrator access)

  // Creates a password account; returns its uid.
  std::string createUser(const std::string& email, const std::string& password);
  // Deletes an account, so its refresh token is refused for good.
  void deleteUser(const std::string& uid);
  // Deletes every document of the project.
  void clearDocuments();
  // Writes or deletes a document through the REST API, bypassing the access rules.
  void writeDocument(const std::string& path, const nlohmann::ordered_json& fields);
  void deleteDocument(const std::string& path);
  // The fields of a document as JSON, or nothing when it does not exist.
  std::optional<nlohmann::json> readDocument(const std::string& path);
  // The documents of a collection (first page, up to 300), by id.
  std::map<std::string, nlohmann::json> listDocuments(const std::string& collection);
  // The metadata of a storage object ({"contentType": …, "size": …, …}), or nothing.
  std::optional<nlohmann::json> storageObject(const std::string& path);
  // The bytes of a storage object.
  std::optional<std::string> storageBytes(const std::string& path);

  // The reason the Firestore emulator cannot run here, or nothing.
  static std::optional<std::string> firestoreUnavailable();

 private:
  core::HttpResponse call(const std::string& method, const std::string& url, std::optional<std::string> body = {});

  std::string projectId_ = "demo-bridge";
  std::string firestoreHost_;
  std::string authHost_;
  std::string storageHost_;
  std::unique_ptr<RunningProcess> process_;
  std::unique_ptr<core::HttpClient> http_;
};

// An unsigned custom token for `uid`, which the sign-in emulator accepts.
std::string emulatorCustomToken(const std::string& uid);

// The suite of this test executable, started at first use and stopped when the executable ends:
// all three emulators, or sign-in and storage alone where the Firestore jar is missing.
EmulatorSuite& sharedEmulators();

}  // namespace vx::test

// Skips the current test, naming the missing jar, where the Firestore emulator cannot run. CTest
// reports such a test executable as skipped, not passed.
#define VX_REQUIRE_FIRESTORE_EMULATOR()                                                                   \
  do {                                                                                                    \
    if (auto vx_missing = ::vx::test::EmulatorSuite::firestoreUnavailable()) GTEST_SKIP() << *vx_missing; \
  } while (false)
