/*
 * Tests loadCloudConfig, which builds the hosted-service settings from an EnvironmentReader, and
 * the URLs and targets that the resulting config derives from them. A map-backed reader stands in
 * for the process environment. The cases cover production endpoints with a percent-encoded API
 * key, an empty project id that means unconfigured, and emulator host variables. Those variables
 * are accepted only for loopback host:port values, and then they switch the endpoints to plain
 * HTTP without TLS.
 */
#include "core/cloud/cloud_config.h"

#include <gtest/gtest.h>

#include <map>

namespace vx::core {
namespace {

// The map is copied into the returned lambda so the reader outlives this call; an unset name gives
// nullopt, which is distinct from a variable set to "".
EnvironmentReader environment(std::map<std::string, std::string> variables) {
  return [variables](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

TEST(CloudConfig, EnvironmentOverridesTheBuildSettings) {
  auto config = loadCloudConfig(environment({{"VELANTRIX_FIREBASE_PROJECT_ID", "praxis-prod"},
                                             {"VELANTRIX_FIREBASE_API_KEY", "key+/="},
                                             {"VELANTRIX_FIREBASE_STORAGE_BUCKET", "praxis-prod.appspot.com"},
                                             {"VELANTRIX_FIREBASE_AUTH_DOMAIN", "praxis.example"},
                                             {"VELANTRIX_FIREBASE_APP_ID", "1:2:web:3"},
                                             {"VELANTRIX_FIREBASE_MESSAGING_SENDER_ID", "42"}}));
  EXPECT_TRUE(config.configured());
  EXPECT_EQ(config.authDomain, "praxis.example");
  EXPECT_EQ(config.appId, "1:2:web:3");
  EXPECT_EQ(config.messagingSenderId, "42");
  // The API key is percent-encoded in the query: "key+/=" becomes "key%2B%2F%3D", so +, / and =
  // cannot be misread as URL syntax.
  EXPECT_EQ(config.identityToolkitUrl("signInWithPassword"),
            "https://identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=key%2B%2F%3D");
  EXPECT_EQ(config.secureTokenUrl(), "https://securetoken.googleapis.com/v1/token?key=key%2B%2F%3D");
  EXPECT_EQ(config.firestoreTarget(), "firestore.googleapis.com:443");
  EXPECT_TRUE(config.firestoreUsesTls());
  EXPECT_EQ(config.databaseName(), "projects/praxis-prod/databases/(default)");
  // The whole object path is one query value, so each / becomes %2F and each space becomes %20;
  // "Befund 1.pdf" turns into "Befund%201.pdf".
  EXPECT_EQ(config.storageUploadUrl("practices/p1/pvsSessions/s1/files/Befund 1.pdf"),
            "https://firebasestorage.googleapis.com/v0/b/praxis-prod.appspot.com/o"
            "?name=practices%2Fp1%2FpvsSessions%2Fs1%2Ffiles%2FBefund%201.pdf");
}

TEST(CloudConfig, AnEmptyProjectIdMeansNotConfigured) {
  // The embedded default of scripts/run.sh, also overriding a build that has a project.
  EXPECT_FALSE(loadCloudConfig(environment({{"VELANTRIX_FIREBASE_PROJECT_ID", ""}})).configured());
}

TEST(CloudConfig, EmulatorsAreReachedWithoutTlsOnThisMachineOnly) {
  auto config = loadCloudConfig(environment({{"VELANTRIX_FIREBASE_PROJECT_ID", "demo-bridge"},
                                             {"VELANTRIX_FIREBASE_API_KEY", "k"},
                                             {"VELANTRIX_FIREBASE_STORAGE_BUCKET", "demo-bridge.appspot.com"},
                                             {"FIREBASE_AUTH_EMULATOR_HOST", "127.0.0.1:9099"},
                                             {"FIRESTORE_EMULATOR_HOST", "localhost:8080"},
                                             {"FIREBASE_STORAGE_EMULATOR_HOST", "[::1]:9199"}}));
  ASSERT_TRUE(config.configured());
  // Emulator URLs use http to the emulator's host:port and keep the production host name as the
  // first path segment.
  EXPECT_EQ(config.identityToolkitUrl("signInWithCustomToken"),
            "http://127.0.0.1:9099/identitytoolkit.googleapis.com/v1/accounts:signInWithCustomToken?key=k");
  EXPECT_EQ(config.secureTokenUrl(), "http://127.0.0.1:9099/securetoken.googleapis.com/v1/token?key=k");
  EXPECT_EQ(config.firestoreTarget(), "localhost:8080");
  EXPECT_FALSE(config.firestoreUsesTls());
  // A bracketed IPv6 loopback is accepted, and the bucket still comes from the storage bucket
  // variable.
  EXPECT_EQ(config.storageUploadUrl("a/b"), "http://[::1]:9199/v0/b/demo-bridge.appspot.com/o?name=a%2Fb");

  // Any other host would get the user's tokens in plain text: the services stay unconfigured
  // rather than quietly falling back to production.
  for (const char* host : {"10.0.0.5:8080", "firestore.example:8080", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:99999",
                           "127.1:8080", "127.0.0.1.evil:80", "localhost.evil:80"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(isLoopbackHostPort(host));
    EXPECT_FALSE(loadCloudConfig(
                     environment({{"VELANTRIX_FIREBASE_PROJECT_ID", "demo-bridge"}, {"FIRESTORE_EMULATOR_HOST", host}}))
                     .configured());
  }
  // Any full 127.x.y.z address with a port from 1 up counts as loopback.
  EXPECT_TRUE(isLoopbackHostPort("127.8.9.10:1"));
}

}  // namespace
}  // namespace vx::core
