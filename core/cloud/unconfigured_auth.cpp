#include "core/cloud/unconfigured_auth.h"

#include <asio/post.hpp>

namespace vx::core {

asio::awaitable<SignInResult> UnconfiguredAuth::signInWithEmailAndPassword(std::string, std::string) {
  co_return SignInResult::failure(kCloudNotConfiguredText);
}

asio::awaitable<SignInResult> UnconfiguredAuth::signInWithCustomToken(std::string) {
  co_return SignInResult::failure(kCloudNotConfiguredText);
}

asio::awaitable<Result<void>> UnconfiguredAuth::signOut() { co_return Result<void>::success(); }

// The one report: delivered later on the core thread, never inside observeUser(), and not at all
// once the subscription has ended.
Subscription UnconfiguredAuth::observeUser(UserObserver observer) {
  auto kept = std::make_shared<UserObserver>(std::move(observer));
  asio::post(core_, [weak = std::weak_ptr<UserObserver>(kept)] {
    if (auto observer = weak.lock()) (*observer)(std::nullopt);
  });
  return Subscription([kept]() mutable { kept.reset(); });
}

}  // namespace vx::core
