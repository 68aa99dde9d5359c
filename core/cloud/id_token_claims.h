#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vx::core {

// What the bridge reads from a signed-in user's ID token (a JWT). The signature is not checked:
// the token came straight from the sign-in service over TLS and is only passed on to the other
// services, which check it themselves.
struct IdTokenClaims {
  std::string uid;                   // "user_id", else "sub"
  std::optional<std::string> email;  // "email"
};

// Nothing when `token` is no JWT with a JSON payload that names a user.
std::optional<IdTokenClaims> readIdTokenClaims(std::string_view token);

}  // namespace vx::core
