#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>

#include "core/cloud/hosted_services.h"

namespace vx::core {

// The signed-in user's ID token as the document and file clients need it: nothing (a success)
// while no user is signed in; an error for the operator when the token could not be had.
using IdTokenResult = Result<std::optional<std::string>>;

class IdTokenProvider {
 public:
  virtual ~IdTokenProvider() = default;
  // The current ID token; refreshed first when it is about to expire or when `forceRefresh`
  // (after a service refused it). Called and resumed on the core thread.
  virtual asio::awaitable<IdTokenResult> idToken(bool forceRefresh = false) = 0;
};

}  // namespace vx::core
