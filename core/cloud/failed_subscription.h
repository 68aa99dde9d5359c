#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <memory>
#include <string>
#include <utility>

#include "core/cloud/hosted_services.h"

namespace vx::core {

// A live query that can never run: it reports `message` through `onError` once, on `core`, after
// the call that made it has returned — and not at all when the subscription was reset or
// destroyed first.
inline Subscription failedSubscription(asio::any_io_executor core, DocumentStore::ErrorCallback onError,
                                       std::string message) {
  auto alive = std::make_shared<bool>(true);
  asio::post(core, [alive = std::weak_ptr<bool>(alive), onError = std::move(onError), message = std::move(message)] {
    if (alive.lock() && onError) onError(message);
  });
  return Subscription([alive]() mutable { alive.reset(); });
}

}  // namespace vx::core
