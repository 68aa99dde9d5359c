#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/crypto/credential_store.h"

namespace vx::host {

// How long one credential-store call may take. Long enough for an operator to answer an unlock
// prompt of the keyring, short enough that a keyring nobody unlocks does not hold a pipeline.
inline constexpr std::chrono::milliseconds kCredentialStoreTimeLimit{30000};

// The operating system's credential store (the Secret Service on Linux, Credential Manager on
// Windows: host/platform/windows/credential_manager_store.h). Every call returns or throws within
// `time_limit`.
std::unique_ptr<core::CredentialStore> make_system_credential_store(
    std::chrono::milliseconds time_limit = kCredentialStoreTimeLimit);

// The operator's texts for a store that cannot be used; `cause` is the system's technical
// reason, shown for the technician. They name the Linux keyring; the Windows store has its own.
std::string credential_store_unreachable_text(const std::string& cause);
std::string credential_store_timeout_text(std::chrono::milliseconds time_limit);
// The keyring holds the bridge's secrets but is locked and was not unlocked.
std::string credential_store_locked_text();

}  // namespace vx::host
