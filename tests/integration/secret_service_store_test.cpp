// Against the real gnome-keyring of the test's private D-Bus session.
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "core/crypto/practice_key.h"
#include "host/stores/credential_store.h"
#include "host/stores/settings_store.h"
#include "tests/support/keyring_lock.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of allocated bytes (g++ ships no header that declares it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vx::host {
namespace {

// A store dropped right after it was made (a command that needed no key after all) must not wait
// for a loop that never got to run.
TEST(SecretServiceStore, AStoreDestroyedRightAfterCreationDoesNotHang) {
  auto done = std::async(std::launch::async, [] {
    for (int i = 0; i < 200; ++i) make_system_credential_store();
  });
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "destroying a fresh store hangs";
    std::fflush(nullptr);
    std::_Exit(1);  // the hung thread cannot be joined
  }
}

TEST(SecretServiceStore, StoresLooksUpAndReplacesItemsByName) {
  auto store = make_system_credential_store();
  EXPECT_EQ(store->lookup("ksa_practice_key_nobody"), std::nullopt);

  store->store("ksa_practice_key_u1", "erster Schlüssel ✓");
  store->store("ksa_practice_key_u2", "zweiter");
  EXPECT_EQ(store->lookup("ksa_practice_key_u1"), "erster Schlüssel ✓");
  store->store("ksa_practice_key_u1", "ersetzt");
  EXPECT_EQ(store->lookup("ksa_practice_key_u1"), "ersetzt");
  EXPECT_EQ(store->lookup("ksa_practice_key_u2"), "zweiter");
  // Names are matched exactly, not as prefixes.
  EXPECT_EQ(store->lookup("ksa_practice_key_u"), std::nullopt);

  // Another store object (the next start of the bridge) sees the same items.
  EXPECT_EQ(make_system_credential_store()->lookup("ksa_practice_key_u1"), "ersetzt");
}

// Bytes the process holds allocated now (the sanitizer's count where it replaces malloc).
std::size_t live_heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// The bridge looks the practice key up for every record and every export: a lookup may leave
// nothing behind (libsecret's password lookup kept about 1.4 kB of every answer).
TEST(SecretServiceStore, LookupsLeaveNoMemoryBehind) {
  auto store = make_system_credential_store();
  store->store("ksa_practice_key_memory", "Schlüssel");
  for (int i = 0; i < 50; ++i) store->lookup("ksa_practice_key_memory");
  const std::size_t before = live_heap_bytes();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(store->lookup(i % 2 ? "ksa_practice_key_memory" : "ksa_practice_key_nobody"),
              i % 2 ? std::optional<std::string>("Schlüssel") : std::nullopt);
  }
  const std::size_t after = live_heap_bytes();
  EXPECT_LT(after > before ? after - before : 0, 100u * 1024) << "bytes kept by 1,000 lookups";
  store->remove("ksa_practice_key_memory");
}

TEST(SecretServiceStore, ItemsCarryTheNameAsAttributeOfTheBridgesSchema) {
  make_system_credential_store()->store("ksa_practice_key_tool", "abc123");
  // Ask the Secret Service directly, as any other client (seahorse, secret-tool) would.
  auto search = [](const std::string& attributes) {
    return test::run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                              "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.SearchItems",
                              attributes});
  };
  auto by_name = search("{'name': 'ksa_practice_key_tool'}");
  ASSERT_EQ(by_name.exit_code, 0) << by_name.err;
  EXPECT_NE(by_name.out.find("/org/freedesktop/secrets/collection/"), std::string::npos) << by_name.out;
  auto by_schema = search("{'name': 'ksa_practice_key_tool', 'xdg:schema': 'com.velantrix.bridge.Secret'}");
  EXPECT_EQ(by_schema.out, by_name.out);
  EXPECT_EQ(search("{'name': 'ksa_practice_key_other'}").out, "(@ao [], @ao [])\n");
}

// A new item never replaces one: a second create for the same name adds a second item (the
// practice keys ask for one only after a lookup found none).
TEST(SecretServiceStore, CreateAddsAnItemAndNeverReplacesOne) {
  auto store = make_system_credential_store();
  store->create("ksa_practice_key_neu", "erster");
  EXPECT_EQ(store->lookup("ksa_practice_key_neu"), "erster");
  EXPECT_EQ(test::LockedKeyring::items_named("ksa_practice_key_neu").size(), 1u);
  store->create("ksa_practice_key_neu", "zweiter");
  EXPECT_EQ(test::LockedKeyring::items_named("ksa_practice_key_neu").size(), 2u) << "replaced in place";
  store->remove("ksa_practice_key_neu");
  store->remove("ksa_practice_key_neu");
}

// With the keyring locked (and no prompt that could unlock it), an item that is there is no
// missing item: every call says the keyring is locked; once unlocked, the item is as it was.
TEST(SecretServiceStore, ALockedKeyringIsAnErrorOfItsOwnNotAMissingItem) {
  auto store = make_system_credential_store();
  store->store("ksa_practice_key_gesperrt", "der Schlüssel");
  {
    test::LockedKeyring locked;
    auto expect_locked = [](const std::function<void()>& call, const char* what) {
      try {
        call();
        ADD_FAILURE() << what << " succeeded on a locked keyring";
      } catch (const core::CredentialStoreLockedError& e) {
        EXPECT_EQ(std::string(e.what()), credential_store_locked_text()) << what;
        EXPECT_EQ(std::string(e.what()).rfind("Der Schlüsselbund ist gesperrt", 0), 0u) << what;
      } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": not reported as locked: " << e.what();
      }
    };
    expect_locked([&] { store->lookup("ksa_practice_key_gesperrt"); }, "lookup");
    expect_locked([&] { store->create("ksa_practice_key_anderer", "neu"); }, "create");
    expect_locked([&] { store->store("ksa_practice_key_gesperrt", "ersetzt"); }, "store");
    // Nothing there at all is still nothing, locked or not.
    EXPECT_EQ(store->lookup("ksa_practice_key_niemand"), std::nullopt);
    EXPECT_EQ(test::LockedKeyring::items_named("ksa_practice_key_anderer").size(), 0u);
  }
  EXPECT_EQ(store->lookup("ksa_practice_key_gesperrt"), "der Schlüssel");
  store->remove("ksa_practice_key_gesperrt");
}

TEST(SecretServiceStore, PracticeKeysWithTheRealStores) {
  test::TempDir dir;
  SettingsStore settings(dir / "settings.json");
  auto credentials = make_system_credential_store();
  core::PracticeKeys keys(*credentials, settings);

  // Overlapping first requests get one key.
  std::vector<std::string> seen(4);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&] { s = keys.getOrCreateLocalPracticeKeyBlocking("praxis-7"); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_EQ(seen[0].size(), 64u);
  EXPECT_EQ(credentials->lookup("ksa_practice_key_praxis-7"), seen[0]);

  // A key an earlier installation left in the settings moves into the keyring.
  settings.setItem("ksa_practice_key_alt", "alter-schluessel");
  EXPECT_EQ(keys.getOrCreateLocalPracticeKeyBlocking("alt"), "alter-schluessel");
  EXPECT_EQ(credentials->lookup("ksa_practice_key_alt"), "alter-schluessel");
  EXPECT_EQ(SettingsStore(dir / "settings.json").getItem("ksa_practice_key_alt"), std::nullopt);
  EXPECT_EQ(test::read_file(dir / "settings.json").find("alter-schluessel"), std::string::npos);
}

}  // namespace
}  // namespace vx::host
