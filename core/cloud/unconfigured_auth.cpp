#include "core/cloud/unconfigured_auth.h"

#include <asio/post.hpp>

namespace vx::core {

namespace {

// The one report: delivered later on the core thread, never inside observeUser(), and not at
// all once the subscription has ended.
class OneReport final : public CloudSubscription {
 public:
  explicit OneReport(AuthService::UserObserver observer)
      : observer_(std::make_shared<AuthService::UserObserver>(std::move(observer))) {}
  ~OneReport() override { cancel(); }
  void cancel() override { observer_.reset(); }
  std::weak_ptr<AuthService::UserObserver> observer() const { return observer_; }

 private:
  std::shared_ptr<AuthService::UserObserver> observer_;
};

}  // namespace

asio::awaitable<CloudStatus> UnconfiguredAuth::signInWithEmailAndPassword(std::string, std::string) {
  co_return CloudStatus::failure(kCloudNotConfiguredText);
}

asio::awaitable<CloudStatus> UnconfiguredAuth::signInWithCustomToken(std::string) {
  co_return CloudStatus::failure(kCloudNotConfiguredText);
}

asio::awaitable<CloudStatus> UnconfiguredAuth::signOut() { co_return CloudStatus::success(); }

std::unique_ptr<CloudSubscription> UnconfiguredAuth::observeUser(UserObserver observer) {
  auto subscription = std::make_unique<OneReport>(std::move(observer));
  asio::post(core_, [weak = subscription->observer()] {
    if (auto observer = weak.lock()) (*observer)(std::nullopt);
  });
  return subscription;
}

}  // namespace vx::core
