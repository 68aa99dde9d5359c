// The credential store when the Secret Service cannot be used. Each case points the session
// bus somewhere else before libsecret first connects in this process.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "core/app/memory_storage.h"
#include "core/crypto/practice_key.h"
#include "host/stores/credential_store.h"
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

// Points the bus at a socket path that does not exist, so connecting fails at once.
TEST(SecretServiceUnreachable, NoBusGivesTheOperatorAClearTextAndNoKey) {
  test::TempDir dir;
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  // The 5 s limit is also the bound checked below, so a pass shows the failure came from the
  // refused connection, not from waiting out the limit.
  auto credentials = make_system_credential_store(5s);
  core::MemoryStorage settings;
  core::PracticeKeys keys(*credentials, settings);

  auto started = std::chrono::steady_clock::now();
  try {
    keys.getOrCreateLocalPracticeKeyBlocking("u1");
    FAIL() << "a key was handed out without a credential store";
  } catch (const core::CredentialStoreError& e) {
    std::string text = e.what();
    EXPECT_TRUE(text.starts_with("Der Schlüsselbund des Systems ist nicht erreichbar")) << text;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  // With no keyring no key is made, and none lands in the settings instead.
  EXPECT_EQ(settings.getItem("ksa_practice_key_u1"), std::nullopt);
  EXPECT_THROW(credentials->store("ksa_practice_key_u1", "k"), core::CredentialStoreError);
}

TEST(SecretServiceUnreachable, ABusThatNeverAnswersEndsAtTheTimeLimit) {
  // A socket that accepts connections (the kernel queues them) and never says a word.
  test::TempDir dir;
  std::string path = (dir / "silent-bus").string();
  int silent = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most sizeof sun_path minus 1 bytes; the zeroed struct supplies the terminating null.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections on the backlog without accept(), so the client connects and
  // then hears nothing.
  ASSERT_EQ(listen(silent, 16), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  auto credentials = make_system_credential_store(700ms);
  auto started = std::chrono::steady_clock::now();
  try {
    credentials->lookup("ksa_practice_key_u1");
    FAIL() << "the lookup answered although the bus is silent";
  } catch (const core::CredentialStoreError& e) {
    // The text states the limit in whole seconds, so 700 ms reads as 1 Sekunde.
    EXPECT_EQ(std::string(e.what()),
              "Der Schlüsselbund des Systems hat nicht innerhalb von 1 Sekunde geantwortet (gesperrt oder "
              "blockiert). Bitte den Schlüsselbund entsperren und erneut versuchen.");
  }
  auto waited = std::chrono::steady_clock::now() - started;
  // The call waits out the full limit but returns well under 3 s.
  EXPECT_GE(waited, 700ms);
  EXPECT_LT(waited, 3s);
}

}  // namespace
}  // namespace vx::host
