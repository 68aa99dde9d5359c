#pragma once

#include <optional>
#include <string>

#include "core/crypto/credential_store.h"

namespace vx::host {

// The credential store on Windows: the user's Credential Manager, one generic credential
// (CRED_TYPE_GENERIC, kept across log-ons: CRED_PERSIST_LOCAL_MACHINE) per item. Its target name
// is the item name exactly as the Linux store names its items ("ksa_practice_key_" + user id, the
// hosted sign-in's item), its blob the secret byte for byte (NUL bytes included), so a secret
// never passes through a text conversion. make_system_credential_store() makes one on Windows.
//
// The calls go to the local security authority and never wait for a prompt: each returns at once,
// so the time limit of make_system_credential_store has nothing to bound and is not used.
// Credential Manager has no locked state (what protects the items is the user's log-on), so no
// call throws CredentialStoreLockedError; every refusal is a CredentialStoreError with a German
// text that never contains a secret. A blob holds at most CRED_MAX_CREDENTIAL_BLOB_SIZE (2560)
// bytes; a longer secret is refused before anything is written.
//
// create() cannot ask Windows for "create, never replace": CredWriteW has no such flag (the only
// one, CRED_PRESERVE_CREDENTIAL_BLOB, keeps an old blob; it does not refuse). So create reads
// first and writes only when no item has the name, refusing otherwise. The calls of all these
// objects in a process run one at a time, so no thread of the bridge slips in between; what
// remains is another process
// writing the same name between the read and the write, whose item is then replaced. The bridge
// runs once per user (InstanceLock) and generates keys only in that process, so the other
// process would have to be a foreign program writing the bridge's item names.
//
// The copies of a secret this object makes (the blob read by CredReadW) are wiped before they
// are freed; the returned string is the caller's to wipe.
class CredentialManagerStore final : public core::CredentialStore {
 public:
  std::optional<std::string> lookup(const std::string& name) override;
  void store(const std::string& name, const std::string& secret) override;
  void create(const std::string& name, const std::string& secret) override;
  void remove(const std::string& name) override;
};

}  // namespace vx::host
