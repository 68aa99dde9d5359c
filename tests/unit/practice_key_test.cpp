/*
 * Checks PracticeKeys, which hands out one key per user. The key is kept in a credential store
 * under ksa_practice_key_ followed by the user id, and a 64-character lowercase hex key is
 * generated when none exists. A key found in the settings storage is moved into the credential
 * store, and no key is handed out that the store cannot keep. FakeCredentialStore counts creates,
 * stores and duplicates, and can be made unreachable, locked, write-refusing or slow, while
 * MemoryStorage holds the settings. The blocking calls and the awaitable calls on an asio
 * io_context are both exercised.
 */
#include "core/crypto/practice_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/app/memory_storage.h"
#include "tests/support/fake_credential_store.h"

namespace vx::core {
namespace {

// keys holds references to credentials and settings. It is declared after them so that members,
// built in declaration order, exist before it.
struct PracticeKeysTest : testing::Test {
  test::FakeCredentialStore credentials;
  MemoryStorage settings;
  PracticeKeys keys{credentials, settings};
};

// A generated key is exactly 64 characters, digits and lowercase a to f only.
bool is_lower_hex_key(const std::string& key) {
  return key.size() == 64 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(PracticeKeysTest, GeneratesOneKeyPerUserAndKeepsIt) {
  std::string a = keys.getOrCreateLocalPracticeKeyBlocking("user-a");
  EXPECT_TRUE(is_lower_hex_key(a)) << a;
  EXPECT_EQ(credentials.items.at("ksa_practice_key_user-a"), a);
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("user-a"), a);
  std::string b = keys.getOrCreateLocalPracticeKeyBlocking("user-b");
  EXPECT_TRUE(is_lower_hex_key(b));
  EXPECT_NE(a, b);
  // Generated keys are new items, never written in replace mode.
  EXPECT_EQ(credentials.creates, 2);
  EXPECT_EQ(credentials.stores, 0);
  EXPECT_FALSE(settings.getItem("ksa_practice_key_user-a"));  // never in the settings
}

TEST_F(PracticeKeysTest, StoredKeyOfAnyFormIsReturnedUnchanged) {
  // A stored key comes back exactly as stored, whatever characters it holds, so keys read back get
  // no format check.
  keys.storePracticeKeyBlocking("u1", "vom-Server geliefert ✓");
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "vom-Server geliefert ✓");
  // An empty item counts as absent: a key is generated and replaces it.
  credentials.items["ksa_practice_key_u2"] = "";
  EXPECT_TRUE(is_lower_hex_key(keys.getOrCreateLocalPracticeKeyBlocking("u2")));
}

TEST_F(PracticeKeysTest, KeyOfAnEarlierInstallationMovesIntoTheCredentialStore) {
  // A settings key is copied into the credential store and then removed from the settings. Later
  // calls read the store, and creates stays 1.
  settings.setItem("ksa_practice_key_u1", "legacy-key");
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "legacy-key");
  EXPECT_EQ(credentials.items.at("ksa_practice_key_u1"), "legacy-key");
  EXPECT_FALSE(settings.getItem("ksa_practice_key_u1"));
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "legacy-key");
  EXPECT_EQ(credentials.creates, 1);
}

TEST_F(PracticeKeysTest, LegacyKeyStaysInTheSettingsUntilTheCopyIsConfirmed) {
  settings.setItem("ksa_practice_key_u1", "legacy-key");
  // Refused writes, then an unreachable store: each time the legacy key is still returned and
  // stays in the settings. Once the store works, the next call completes the move.
  credentials.refuse_writes = true;
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "legacy-key");
  EXPECT_EQ(settings.getItem("ksa_practice_key_u1"), "legacy-key");

  credentials.refuse_writes = false;
  credentials.unreachable = true;
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "legacy-key");
  EXPECT_EQ(settings.getItem("ksa_practice_key_u1"), "legacy-key");
  EXPECT_TRUE(credentials.items.empty());

  credentials.unreachable = false;
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "legacy-key");
  EXPECT_FALSE(settings.getItem("ksa_practice_key_u1"));
}

TEST_F(PracticeKeysTest, NoReachableStoreMeansNoKeyAndNothingInAFile) {
  credentials.unreachable = true;
  // With an unreachable store the call throws rather than generating a key that could not be kept,
  // and nothing lands in the settings. Storing fails the same way.
  try {
    keys.getOrCreateLocalPracticeKeyBlocking("u1");
    FAIL() << "a key was handed out that could not be kept";
  } catch (const CredentialStoreError& e) {
    EXPECT_STREQ(e.what(), "Schlüsselbund nicht erreichbar");
  }
  EXPECT_FALSE(settings.getItem("ksa_practice_key_u1"));
  EXPECT_THROW(keys.storePracticeKeyBlocking("u1", "k"), CredentialStoreError);
}

// A locked keyring holds the key the cloud knows: it is an error of its own, and neither a key of
// the settings nor a new one stands in for it. Once unlocked, the same key comes back.
TEST_F(PracticeKeysTest, ALockedKeyIsAnErrorAndNeverReplaced) {
  credentials.items["ksa_practice_key_u1"] = "Schlüssel der Cloud";
  settings.setItem("ksa_practice_key_u1", "Schlüssel einer früheren Installation");
  credentials.locked = true;
  // Two attempts show that the lock error repeats and that nothing was written or migrated between
  // them.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      keys.getOrCreateLocalPracticeKeyBlocking("u1");
      FAIL() << "a key was handed out while the keyring is locked";
    } catch (const CredentialStoreLockedError& e) {
      EXPECT_STREQ(e.what(), test::kFakeCredentialStoreLockedText);
    }
  }
  EXPECT_EQ(credentials.stores + credentials.creates, 0);
  EXPECT_EQ(settings.getItem("ksa_practice_key_u1"), "Schlüssel einer früheren Installation");

  // No item yet and the keyring locked: the new key cannot be kept, so none is handed out.
  EXPECT_THROW(keys.getOrCreateLocalPracticeKeyBlocking("u2"), CredentialStoreLockedError);
  EXPECT_FALSE(credentials.items.contains("ksa_practice_key_u2"));

  credentials.locked = false;
  // After unlocking, the existing item comes back with no write of any kind.
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("u1"), "Schlüssel der Cloud");
  EXPECT_EQ(credentials.stores + credentials.creates, 0);
}

TEST_F(PracticeKeysTest, OverlappingRequestsForOneUserGetOneKey) {
  // A 20 ms store delay makes six requests overlap, three per user. Each user still ends with one
  // key, one create and no duplicate create.
  credentials.delay = std::chrono::milliseconds(20);
  std::vector<std::string> results(6);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = keys.getOrCreateLocalPracticeKeyBlocking(i % 2 ? "odd" : "even"); });
  for (auto& t : threads) t.join();
  std::set<std::string> distinct(results.begin(), results.end());
  EXPECT_EQ(distinct.size(), 2u);
  EXPECT_EQ(credentials.creates, 2);
  EXPECT_EQ(credentials.duplicates, 0);
  // results[0] and results[1] are the even and odd users' keys, and every later result must equal
  // the one of the same parity.
  for (std::size_t i = 2; i < results.size(); ++i) EXPECT_EQ(results[i], results[i % 2]);
}

TEST_F(PracticeKeysTest, CoroutinesResumeOnTheirOwnThreadWhichNeverWaitsForTheStore) {
  // With the store taking 300 ms, a 20 ms ticker on the same io_context would tick about 15 times
  // if the awaitable calls leave the thread free. At least 10 ticks are required.
  credentials.delay = std::chrono::milliseconds(300);
  asio::io_context core;
  std::thread::id core_thread;
  std::string key;
  std::string error;
  int ticks_while_waiting = 0;
  bool done = false;

  asio::co_spawn(
      core,
      [&]() -> asio::awaitable<void> {
        key = co_await keys.getOrCreateLocalPracticeKey("u1");
        EXPECT_EQ(std::this_thread::get_id(), core_thread);
        // Making the store unreachable inside the coroutine checks that the store error arrives as
        // an exception at the co_await, back on the core thread.
        credentials.unreachable = true;
        try {
          co_await keys.storePracticeKey("u2", "k");
        } catch (const CredentialStoreError& e) {
          error = e.what();
        }
        EXPECT_EQ(std::this_thread::get_id(), core_thread);
        done = true;
      },
      asio::detached);
  // The core thread keeps serving timers while the store takes its time.
  asio::co_spawn(
      core,
      [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(core);
        while (!done) {
          timer.expires_after(std::chrono::milliseconds(20));
          co_await timer.async_wait(asio::use_awaitable);
          // Checking done again after waking keeps the tick that sees completion out of the count.
          if (!done) ++ticks_while_waiting;
        }
      },
      asio::detached);
  // core_thread is set before run(), the only place the spawned coroutines execute, so their
  // thread checks compare against it.
  core_thread = std::this_thread::get_id();
  core.run();

  EXPECT_TRUE(is_lower_hex_key(key)) << key;
  EXPECT_EQ(error, "Schlüsselbund nicht erreichbar");
  EXPECT_GE(ticks_while_waiting, 10);
}

}  // namespace
}  // namespace vx::core
