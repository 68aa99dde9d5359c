// The credential store on Windows: generic credentials of Credential Manager named exactly as the
// items, secrets byte for byte, create that never replaces, and items seen by another process.
#include <windows.h>
// after windows.h, which it needs
#include <wincred.h>

#include <gtest/gtest.h>

#include <string>

#include "host/platform/windows/credential_manager_store.h"
#include "host/platform/windows/wide_text.h"
#include "host/stores/credential_store.h"
#include "tests/support/windows/self_as_child.h"

namespace vx::host {
namespace {

// 64 bytes as a practice key's raw form could be: NUL bytes (first, inside, last) and bytes that
// are no UTF-8.
std::string binary_secret() {
  std::string secret(64, '\0');
  for (std::size_t i = 1; i < 63; ++i) secret[i] = static_cast<char>((i * 53 + 7) % 256);
  secret[20] = '\0';
  return secret;
}

// An item name of this run, with an umlaut and a character beyond Latin-1 in it.
std::string item_name(const std::string& what) {
  return "ksa_practice_key_test" + std::to_string(GetCurrentProcessId()) + "_Ärztehaus_Ω_" + what;
}

// Removes the items a test made, also when it fails.
struct Cleanup {
  std::vector<std::string> names;
  ~Cleanup() {
    CredentialManagerStore store;
    for (const auto& name : names) store.remove(name);
  }
};

TEST(CredentialManagerStore, KeepsSecretsByteForByteUnderTheItemName) {
  Cleanup cleanup{{item_name("a"), item_name("b"), item_name("full"), item_name("empty")}};
  auto store = make_system_credential_store();
  const std::string a = item_name("a");
  EXPECT_EQ(store->lookup(a), std::nullopt);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {a, binary_secret()},
      {item_name("b"), "erster Schlüssel ✓"},
      {item_name("full"), std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x')},
      {item_name("empty"), ""},
  };
  for (const auto& [name, secret] : cases) store->store(name, secret);
  for (const auto& [name, secret] : cases) EXPECT_EQ(store->lookup(name), secret) << name;

  // The credential itself: a generic one whose target is the item name, kept beyond the log-on.
  CREDENTIALW* credential = nullptr;
  ASSERT_TRUE(CredReadW(to_wide(a).c_str(), CRED_TYPE_GENERIC, 0, &credential)) << GetLastError();
  EXPECT_EQ(to_utf8(credential->TargetName), a);
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize),
            binary_secret());
  CredFree(credential);

  store->store(a, "ersetzt");
  EXPECT_EQ(store->lookup(a), "ersetzt");
  EXPECT_EQ(store->lookup(a.substr(0, a.size() - 1)), std::nullopt) << "names match exactly, not as prefixes";
  EXPECT_EQ(make_system_credential_store()->lookup(item_name("b")), "erster Schlüssel ✓") << "another store object";
}

TEST(CredentialManagerStore, CreateNeverReplacesAnItem) {
  const std::string name = item_name("create");
  Cleanup cleanup{{name}};
  CredentialManagerStore store;
  store.create(name, binary_secret());
  EXPECT_EQ(store.lookup(name), binary_secret());
  try {
    store.create(name, "der zweite Schlüssel");
    ADD_FAILURE() << "create replaced an item";
  } catch (const core::CredentialStoreLockedError&) {
    ADD_FAILURE() << "Credential Manager has no locked state";
  } catch (const core::CredentialStoreError& e) {
    const std::string text = e.what();
    EXPECT_NE(text.find("nicht überschrieben"), std::string::npos) << text;
    EXPECT_EQ(text.find("zweite"), std::string::npos) << "the secret stays out of the text";
  }
  EXPECT_EQ(store.lookup(name), binary_secret());
}

TEST(CredentialManagerStore, RemovesItemsAndTakesNothingToRemoveCalmly) {
  const std::string name = item_name("remove");
  Cleanup cleanup{{name}};
  CredentialManagerStore store;
  store.store(name, "weg damit");
  store.remove(name);
  EXPECT_EQ(store.lookup(name), std::nullopt);
  EXPECT_NO_THROW(store.remove(name));
  EXPECT_NO_THROW(store.create(name, "neu")) << "a removed item is no item";
}

TEST(CredentialManagerStore, RefusesASecretTooLongForABlobAndWritesNothing) {
  const std::string name = item_name("long");
  Cleanup cleanup{{name}};
  CredentialManagerStore store;
  const std::string secret(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'y');
  try {
    store.store(name, secret);
    ADD_FAILURE() << "a secret over the limit was accepted";
  } catch (const core::CredentialStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("zu lang"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("yyyy"), std::string::npos);
  }
  EXPECT_EQ(store.lookup(name), std::nullopt);
}

// Another process of the same user (the next start of the bridge, a technician's command) sees
// the items this one made, and this one sees its.
TEST(CredentialManagerStore, AnotherProcessSeesTheItems) {
  const std::string mine = item_name("parent");
  const std::string theirs = item_name("child");
  Cleanup cleanup{{mine, theirs}};
  CredentialManagerStore store;
  store.create(mine, binary_secret());
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(test::start_self(
      L"CredentialManagerStoreChild.*",
      {{L"VX_CREDENTIAL_CHILD_READ", to_wide(mine)}, {L"VX_CREDENTIAL_CHILD_CREATE", to_wide(theirs)}}, child))
      << GetLastError();
  EXPECT_EQ(test::finish_child(child), 0u) << "the child did not find this process's item";
  EXPECT_EQ(store.lookup(theirs), binary_secret());
}

// The child of the test above; does nothing when run on its own.
TEST(CredentialManagerStoreChild, ReadsOneItemAndCreatesAnother) {
  const std::wstring read = test::environment_value(L"VX_CREDENTIAL_CHILD_READ");
  if (read.empty()) GTEST_SKIP() << "started by AnotherProcessSeesTheItems";
  CredentialManagerStore store;
  EXPECT_EQ(store.lookup(to_utf8(read)), binary_secret());
  store.create(to_utf8(test::environment_value(L"VX_CREDENTIAL_CHILD_CREATE")), binary_secret());
}

}  // namespace
}  // namespace vx::host
