#include "core/crypto/practice_key.h"

#include <array>
#include <exception>
#include <functional>

#include "core/crypto/pvs_envelope.h"
#include "core/crypto/secret_memory.h"
#include "core/crypto/system_random.h"
#include "core/runtime/diagnostics.h"
#include "core/runtime/on_workers.h"

namespace vx::core {

std::string practiceKeyName(std::string_view userId) {
  std::string name(kPracticeKeyNamePrefix);
  name += userId;
  return name;
}

std::string generatePracticeKey() {
  std::array<std::uint8_t, 32> bytes{};
  try {
    fillSystemRandom(bytes);
  } catch (const std::runtime_error&) {
    throw PvsCryptoError("The system's random source failed.");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(64);
  for (unsigned char b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 0xF]);
  }
  wipeSecret(bytes.data(), bytes.size());
  return key;
}

PracticeKeys::PracticeKeys(CredentialStore& credentials, StorageLike& settings)
    : credentials_(credentials), settings_(settings) {}

PracticeKeys::~PracticeKeys() { workers_.join(); }

// The work is built as a named local before the co_await: GCC 12 mishandles temporaries with
// captures inside a co_await expression.
asio::awaitable<std::string> PracticeKeys::getOrCreateLocalPracticeKey(std::string userId) {
  std::function<std::string()> work = [this, userId] { return getOrCreateLocalPracticeKeyBlocking(userId); };
  std::string key = co_await on_workers<std::string>(workers_.get_executor(), std::move(work));
  co_return key;
}

asio::awaitable<void> PracticeKeys::storePracticeKey(std::string userId, std::string key) {
  std::function<bool()> work = [this, userId, key] {
    storePracticeKeyBlocking(userId, key);
    return true;
  };
  co_await on_workers<bool>(workers_.get_executor(), std::move(work));
}

std::shared_ptr<std::mutex> PracticeKeys::lockFor(const std::string& userId) {
  std::lock_guard guard(locksMutex_);
  auto& lock = locks_[userId];
  if (!lock) lock = std::make_shared<std::mutex>();
  return lock;
}

std::string PracticeKeys::getOrCreateLocalPracticeKeyBlocking(const std::string& userId) {
  auto lock = lockFor(userId);
  std::lock_guard guard(*lock);
  const std::string name = practiceKeyName(userId);

  std::optional<std::string> stored;
  std::optional<std::string> unreachable;
  try {
    stored = credentials_.lookup(name);
  } catch (const CredentialStoreLockedError&) {
    // The item is there: its key, and no other, is the practice key. Neither a key of the
    // settings nor a new one may stand in for it, or records would be sealed under a key the
    // cloud does not have.
    throw;
  } catch (const CredentialStoreError& e) {
    unreachable = e.what();
  }
  if (stored && !stored->empty()) return *stored;

  if (auto legacy = settings_.getItem(name); legacy && !legacy->empty()) {
    // Reading a key that is already there stores nothing new, so the bridge keeps working
    // while the credential store is away; the move waits for the next request.
    if (unreachable)
      diagnostic(
          "Practice key of an earlier installation used from the settings; moving it into the "
          "credential store is postponed, the store is not reachable.");
    else
      moveLegacyKey(name, *legacy);
    return *legacy;
  }

  if (unreachable) throw CredentialStoreError(*unreachable);
  std::string key = generatePracticeKey();
  // A new item, never one written over an existing item: should one have appeared since the
  // lookup, the store keeps it. Only an item holding the empty text (no key at all) is replaced.
  if (stored)
    credentials_.store(name, key);
  else
    credentials_.create(name, key);
  return key;
}

void PracticeKeys::moveLegacyKey(const std::string& name, const std::string& key) {
  try {
    credentials_.create(name, key);  // the lookup found no item: nothing to replace
    // Only a read-back that returns the same text confirms the copy.
    if (credentials_.lookup(name) != key) {
      diagnostic(
          "Practice key of an earlier installation: the credential store did not return the copied "
          "key; it stays in the settings for now.");
      return;
    }
  } catch (const CredentialStoreError&) {
    diagnostic(
        "Practice key of an earlier installation: copying it into the credential store failed; it "
        "stays in the settings for now.");
    return;
  }
  try {
    settings_.removeItem(name);
  } catch (const StorageError& e) {
    diagnostic(std::string("Practice key copied into the credential store, but removing it from the settings "
                           "failed: ") +
               e.what());
  }
}

void PracticeKeys::storePracticeKeyBlocking(const std::string& userId, const std::string& key) {
  auto lock = lockFor(userId);
  std::lock_guard guard(*lock);
  credentials_.store(practiceKeyName(userId), key);
}

}  // namespace vx::core
