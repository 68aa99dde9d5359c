// Uploads against the storage emulator (its access rules let signed-in users write).
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "core/cloud/rest_auth_service.h"
#include "core/cloud/storage_uploader.h"
#include "core/runtime/core_runtime.h"
#include "host/stores/credential_store.h"
#include "tests/support/emulator_suite.h"

namespace vx::core {
namespace {

// Runs one uploader against the emulator through three states in order: signed out (refused),
// signed in (stored), then a second upload to the same path (replaced). The sign-out and stop at
// the end leave the shared emulator without this user's sign-in for later tests.
TEST(CloudStorage, UploadLandsWithItsContentTypeAndRefusalsCarryTheServiceMessage) {
  auto& emulators = test::sharedEmulators();
  CoreRuntime runtime;
  runtime.start();
  HttpClient http;
  auto credentials = host::make_system_credential_store();
  RestAuthService auth(emulators.config(), http, *credentials, runtime.executor());
  StorageUploader storage(emulators.config(), http, auth);

  // The file name holds a space, so the name the emulator reports back must equal the path exactly
  // as it was given.
  const std::string path = "practices/p1/pvsSessions/s1/files/Befund Mai.pdf";
  std::vector<std::uint8_t> bytes;
  // 70000 bytes following the pattern i*7 cut to one byte, so a zero-filled or shortened body
  // fails the byte comparison below.
  for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));

  // Nobody signed in: the rules refuse, and the operator reads the service's reason.
  auto refused = runtime.run_blocking(storage.upload(path, bytesSource(bytes), "application/pdf"));
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().starts_with("Hochladen in den Cloud-Speicher fehlgeschlagen: ")) << refused.error();
  EXPECT_NE(refused.error().find("(HTTP 403)"), std::string::npos) << refused.error();
  // No '{' may appear anywhere in the error, so the service's JSON body has to be reduced to its
  // message text and not passed on raw.
  EXPECT_EQ(refused.error().find('{'), std::string::npos) << refused.error();

  // The same uploader is used after the refusal, so it must pick up the new sign-in from auth on
  // its next call.
  ASSERT_TRUE(runtime.run_blocking(auth.signInWithCustomToken(test::emulatorCustomToken("storage-uid"))).ok());
  auto uploaded = runtime.run_blocking(storage.upload(path, bytesSource(bytes), "application/pdf"));
  ASSERT_TRUE(uploaded.ok()) << uploaded.error();
  auto object = emulators.storageObject(path);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->value("contentType", ""), "application/pdf");
  EXPECT_EQ(object->value("name", ""), path);
  // Comparing as strings means all 70000 bytes must match, byte for byte and in order.
  EXPECT_EQ(emulators.storageBytes(path), std::string(bytes.begin(), bytes.end()));

  // A second upload to the same path replaces the object.
  std::vector<std::uint8_t> text{'G', 'D', 'T'};
  ASSERT_TRUE(runtime.run_blocking(storage.upload(path, bytesSource(text), "text/plain")).ok());
  EXPECT_EQ(emulators.storageObject(path)->value("contentType", ""), "text/plain");
  EXPECT_EQ(emulators.storageBytes(path), "GDT");

  runtime.run_blocking(auth.signOut());
  runtime.stop();
}

// A streamed body that fails while it is sent (a file that cannot be read further) ends the
// upload with the body's own text, and no object is left behind.
TEST(CloudStorage, ABodyThatFailsMidwayFailsTheUploadWithItsOwnText) {
  // The body claims 3 MiB (3u << 20) but throws once 1 MiB (1u << 20) has been read, so the
  // failure comes partway through a body that has already been partly handed over.
  class FailingBody final : public ByteSource {
   public:
    std::uint64_t size() const override { return 3u << 20; }
    std::size_t read(std::span<std::uint8_t> out) override {
      if (sent_ >= (1u << 20)) throw std::runtime_error("Input/output error (os error 5)");
      std::fill(out.begin(), out.end(), std::uint8_t{7});
      sent_ += out.size();
      return out.size();
    }
    // Restarting only resets the counter, so a body that is read again still throws after 1 MiB
    // and can never complete.
    void restart() override { sent_ = 0; }

   private:
    std::uint64_t sent_ = 0;
  };
  auto& emulators = test::sharedEmulators();
  CoreRuntime runtime;
  runtime.start();
  HttpClient http;
  auto credentials = host::make_system_credential_store();
  RestAuthService auth(emulators.config(), http, *credentials, runtime.executor());
  StorageUploader storage(emulators.config(), http, auth);
  ASSERT_TRUE(runtime.run_blocking(auth.signInWithCustomToken(test::emulatorCustomToken("storage-uid"))).ok());

  const std::string path = "practices/p1/pvsSessions/s2/files/abgebrochen.pdf";
  auto status = runtime.run_blocking(storage.upload(path, std::make_shared<FailingBody>(), "application/pdf"));
  EXPECT_FALSE(status.ok());
  // Exact equality requires the exception's own message to come through unchanged, without the
  // prefix the refusal above carries.
  EXPECT_EQ(status.error(), "Input/output error (os error 5)");
  // An empty result shows that the part of the body already sent left no object at the path.
  EXPECT_FALSE(emulators.storageObject(path));

  runtime.run_blocking(auth.signOut());
  runtime.stop();
}

TEST(CloudStorage, WithoutBucketOrProjectNothingIsSent) {
  CoreRuntime runtime;
  runtime.start();
  HttpClient http;
  auto credentials = host::make_system_credential_store();
  // A default CloudConfig has no bucket and no project, so this test needs neither the emulator
  // nor a sign-in.
  CloudConfig config;  // not configured
  RestAuthService auth(config, http, *credentials, runtime.executor());
  StorageUploader storage(config, http, auth);
  std::vector<std::uint8_t> bytes{1, 2, 3};
  auto status = runtime.run_blocking(storage.upload("a/b", bytesSource(bytes), "application/octet-stream"));
  EXPECT_FALSE(status.ok());
  // The error must be exactly kStorageNotConfiguredText, the uploader's own text, and not a
  // network or service failure.
  EXPECT_EQ(status.error(), kStorageNotConfiguredText);
  runtime.stop();
}

}  // namespace
}  // namespace vx::core
