#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/crypto/credential_store.h"

namespace vx::test {

// A credential store in memory whose availability and speed the test sets.
class FakeCredentialStore : public core::CredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& name) override;
  void store(const std::string& name, const std::string& secret) override;
  // As the Secret Service does, a create for a name that has an item adds a second item; the
  // fake counts it in `duplicates` and keeps the first.
  void create(const std::string& name, const std::string& secret) override;

  std::mutex mutex;
  std::map<std::string, std::string> items;
  // `locked`: items exist but their secrets stay locked away, and nothing can be written.
  bool unreachable = false, refuse_writes = false, locked = false;
  std::chrono::milliseconds delay{0};
  int lookups = 0, stores = 0, creates = 0, duplicates = 0;
};

inline constexpr const char* kFakeCredentialStoreDownText = "Schlüsselbund nicht erreichbar";
inline constexpr const char* kFakeCredentialStoreLockedText = "Schlüsselbund gesperrt";

}  // namespace vx::test
