#pragma once

#include <functional>
#include <utility>

#include "core/cloud/hosted_services.h"

namespace vx::core {

// A registration that runs `cancel` once: at cancel() or, at the latest, when it is destroyed.
class CallbackSubscription final : public CloudSubscription {
 public:
  explicit CallbackSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~CallbackSubscription() override { cancel(); }
  void cancel() override {
    if (cancel_) std::exchange(cancel_, nullptr)();
  }

 private:
  std::function<void()> cancel_;
};

}  // namespace vx::core
