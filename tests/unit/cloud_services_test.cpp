// Which hosted services a bridge gets: stand-ins without a project, the real clients with one —
// and with a project whose document client cannot be made (its module missing from the
// installation), sign-in still works and every document call says what is missing.
#include "core/cloud/cloud_services.h"

#include <gtest/gtest.h>

#include "core/runtime/core_runtime.h"
#include "tests/support/fake_credential_store.h"

namespace vx::core {
namespace {

CloudConfig project() {
  CloudConfig config;
  config.projectId = "praxis-test";
  config.apiKey = "key";
  return config;
}

class CloudServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { runtime.start(); }

  // Counts the calls, and makes no store (as a factory whose module cannot be opened).
  DocumentStoreFactory counting() {
    return [this](const CloudConfig&, IdTokenProvider&, asio::any_io_executor) -> std::unique_ptr<DocumentStore> {
      ++made;
      return nullptr;
    };
  }

  // The sign-in's start-up read of its kept session may still be on its worker when a test
  // ends: the store and the HTTP client outlive the core thread that runs it.
  test::FakeCredentialStore credentials;
  HttpClient http;
  CoreRuntime runtime;
  int made = 0;
};

TEST_F(CloudServicesTest, WithoutAProjectTheDocumentClientIsNeverMade) {
  CloudServices cloud(CloudConfig{}, http, credentials, runtime.executor(), counting());
  EXPECT_EQ(made, 0);
  EXPECT_FALSE(cloud.services().auth.configured());
  EXPECT_EQ(runtime.run_blocking(cloud.services().documents.setDocument("a/b", {{"x", 1}})).error(),
            kCloudNotConfiguredText);
}

TEST_F(CloudServicesTest, AProjectWhoseDocumentClientIsMissingKeepsSignInAndNamesTheModule) {
  CloudServices cloud(project(), http, credentials, runtime.executor(), counting());
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(cloud.services().auth.configured());
  for (auto status : {runtime.run_blocking(cloud.services().documents.setDocument("a/b", {{"x", 1}})),
                      runtime.run_blocking(cloud.services().documents.mergeDocument("a/b", {{"x", 1}}))}) {
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error(), kDocumentClientMissingText);
  }
  std::string reported;
  auto query = cloud.services().documents.listen("a", "status", "completed", [](const QuerySnapshot&) {},
                                                 [&](const std::string& message) { reported = message; });
  EXPECT_EQ(reported, kDocumentClientMissingText);
}

}  // namespace
}  // namespace vx::core
