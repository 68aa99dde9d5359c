#include "tests/support/fake_credential_store.h"

#include <thread>

namespace vx::test {

std::optional<std::string> FakeCredentialStore::lookup(const std::string& name) {
  std::this_thread::sleep_for(delay);
  if (unreachable) throw core::CredentialStoreError(kFakeCredentialStoreDownText);
  std::lock_guard lock(mutex);
  ++lookups;
  if (auto it = items.find(name); it != items.end()) return it->second;
  return std::nullopt;
}

void FakeCredentialStore::store(const std::string& name, const std::string& secret) {
  std::this_thread::sleep_for(delay);
  if (unreachable || refuse_writes) throw core::CredentialStoreError(kFakeCredentialStoreDownText);
  std::lock_guard lock(mutex);
  ++stores;
  items[name] = secret;
}

}  // namespace vx::test
