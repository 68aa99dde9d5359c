#pragma once

#include <asio/any_io_executor.hpp>

#include "core/cloud/hosted_services.h"

namespace vx::core {

// The sign-in of an installation without a hosted project: the observer reports nobody at once,
// every sign-in fails with kCloudNotConfiguredText, and signing out (nobody is signed in) does
// nothing. The bridge then works through the practice backend alone.
class UnconfiguredAuth final : public AuthService {
 public:
  explicit UnconfiguredAuth(asio::any_io_executor core) : core_(core) {}
  bool configured() const override { return false; }
  asio::awaitable<SignInResult> signInWithEmailAndPassword(std::string email, std::string password) override;
  asio::awaitable<SignInResult> signInWithCustomToken(std::string token) override;
  asio::awaitable<Result<void>> signOut() override;
  Subscription observeUser(UserObserver observer) override;
  std::optional<CloudUser> currentUser() const override { return std::nullopt; }

 private:
  asio::any_io_executor core_;
};

}  // namespace vx::core
