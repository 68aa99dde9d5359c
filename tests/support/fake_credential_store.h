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

  std::mutex mutex;
  std::map<std::string, std::string> items;
  bool unreachable = false, refuse_writes = false;
  std::chrono::milliseconds delay{0};
  int lookups = 0, stores = 0;
};

inline constexpr const char* kFakeCredentialStoreDownText = "Schlüsselbund nicht erreichbar";

}  // namespace vx::test
