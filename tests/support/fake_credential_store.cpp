/*
 * Answers credential calls from the public items map. Each call first sleeps for delay without
 * holding the mutex, so concurrent calls overlap their delays, and then applies the unreachable,
 * refuse_writes and locked switches.
 */
#include "tests/support/fake_credential_store.h"

#include <thread>

namespace vx::test {

std::optional<std::string> FakeCredentialStore::lookup(const std::string& name) {
  std::this_thread::sleep_for(delay);
  if (unreachable) throw core::CredentialStoreError(kFakeCredentialStoreDownText);
  std::lock_guard lock(mutex);
  ++lookups;
  if (auto it = items.find(name); it != items.end()) {
    // locked only affects names that exist: a missing name still returns nullopt, and this throw
    // comes after lookups has been counted.
    if (locked) throw core::CredentialStoreLockedError(kFakeCredentialStoreLockedText);
    return it->second;
  }
  return std::nullopt;
}

void FakeCredentialStore::store(const std::string& name, const std::string& secret) {
  std::this_thread::sleep_for(delay);
  // stores and creates rise only for calls that get past these checks.
  if (unreachable || refuse_writes) throw core::CredentialStoreError(kFakeCredentialStoreDownText);
  if (locked) throw core::CredentialStoreLockedError(kFakeCredentialStoreLockedText);
  std::lock_guard lock(mutex);
  ++stores;
  items[name] = secret;
}

void FakeCredentialStore::create(const std::string& name, const std::string& secret) {
  std::this_thread::sleep_for(delay);
  if (unreachable || refuse_writes) throw core::CredentialStoreError(kFakeCredentialStoreDownText);
  if (locked) throw core::CredentialStoreLockedError(kFakeCredentialStoreLockedText);
  std::lock_guard lock(mutex);
  ++creates;
  if (!items.emplace(name, secret).second) ++duplicates;
}

}  // namespace vx::test
