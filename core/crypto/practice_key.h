#pragma once

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/app/storage_like.h"
#include "core/crypto/credential_store.h"

namespace vx::core {

inline constexpr std::string_view kPracticeKeyNamePrefix = "ksa_practice_key_";

// "ksa_practice_key_" followed by the user id: the item name in the credential store (and the
// key under which earlier installations kept the practice key in the settings).
std::string practiceKeyName(std::string_view userId);

// 32 random bytes as 64 lowercase hexadecimal digits.
std::string generatePracticeKey();

// The practice keys of this installation, one per user id.
//
// The credential store blocks for up to its time limit (a locked keyring), so the awaitable
// calls do their work on two worker threads of their own and resume the awaiting coroutine on
// its executor (the core thread), which never waits. The blocking forms are for the CLI, tools
// and tests. Calls for the same user id run one after another: overlapping requests never
// produce two different keys. Calls for different user ids do not wait for each other.
class PracticeKeys {
 public:
  PracticeKeys(CredentialStore& credentials, StorageLike& settings);
  // Waits for calls under way (each ends within the credential store's time limit).
  ~PracticeKeys();
  PracticeKeys(const PracticeKeys&) = delete;
  PracticeKeys& operator=(const PracticeKeys&) = delete;

  // The key for `userId`: the credential store's value; else a key an earlier installation kept
  // in the settings (copied into the credential store and removed from the settings once the
  // copy is confirmed); else a new key, stored in the credential store before it is returned.
  // Throws CredentialStoreError when there is no key and none can be stored: a key that cannot
  // be kept is never handed out, and never written to a file instead. Throws
  // CredentialStoreLockedError when the store holds an item for the key but keeps it locked: no
  // other key is used or generated then. A generated key is created as a new item, never
  // written over an existing one.
  asio::awaitable<std::string> getOrCreateLocalPracticeKey(std::string userId);
  std::string getOrCreateLocalPracticeKeyBlocking(const std::string& userId);

  // Stores the key received at pairing, replacing any earlier value. Throws CredentialStoreError.
  asio::awaitable<void> storePracticeKey(std::string userId, std::string key);
  void storePracticeKeyBlocking(const std::string& userId, const std::string& key);

 private:
  std::shared_ptr<std::mutex> lockFor(const std::string& userId);
  void moveLegacyKey(const std::string& name, const std::string& key);

  CredentialStore& credentials_;
  StorageLike& settings_;
  std::mutex locksMutex_;
  std::map<std::string, std::shared_ptr<std::mutex>> locks_;
  asio::thread_pool workers_{2};
};

}  // namespace vx::core
