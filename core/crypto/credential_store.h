#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace vx::core {

// The credential store could not be reached, refused the operation or did not answer in time.
// The message is a German text for the operator; it never contains a secret.
class CredentialStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The store holds an item under the name but does not hand out its secret: the keyring is locked
// and was not unlocked (the unlock was refused or cancelled, or no prompt could be shown). The
// item is there, so this is never "no secret": nothing may be generated or written in its place.
class CredentialStoreLockedError : public CredentialStoreError {
 public:
  using CredentialStoreError::CredentialStoreError;
};

// The operating system's protected store for secrets (practice keys, sign-in refresh tokens),
// addressed by item name.
//
// Both calls block the calling thread, but never longer than the implementation's time limit:
// a locked keyring that waits for a prompt must not stall the bridge. Callers on the core
// thread run them on an I/O worker. Implementations are safe to call from several threads.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret stored under `name`, or nothing when no item has that name. Throws
  // CredentialStoreLockedError when an item exists but its secret stays locked away.
  virtual std::optional<std::string> lookup(const std::string& name) = 0;
  // Stores `secret` under `name`, replacing an earlier value; returns once the store confirmed it.
  // For secrets handed to the bridge (a pairing's key, a sign-in), where the new one is right.
  virtual void store(const std::string& name, const std::string& secret) = 0;
  // Stores `secret` under `name` as a new item, never replacing one: for a secret the bridge made
  // up itself, after lookup() found no item. Throws CredentialStoreLockedError when the keyring
  // is locked, CredentialStoreError for any other refusal.
  virtual void create(const std::string& name, const std::string& secret) = 0;
  // Deletes the secret stored under `name`; nothing stored is no error. Stores that cannot delete
  // keep the default, which overwrites the secret with the empty text: callers treat an empty
  // secret as none.
  virtual void remove(const std::string& name) { store(name, ""); }
};

}  // namespace vx::core
