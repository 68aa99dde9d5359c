#pragma once

#include <map>
#include <mutex>

#include "core/app/storage_like.h"

namespace vx::core {

// A key-value store that lives in memory only: what the bridge uses when no persistent store
// is available, and what tests hand to code that needs one.
class MemoryStorage final : public StorageLike {
 public:
  std::optional<std::string> getItem(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  void setItem(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mutex_);
    items_.insert_or_assign(std::string(key), std::string(value));
  }
  void removeItem(std::string_view key) override {
    std::lock_guard lock(mutex_);
    if (auto it = items_.find(key); it != items_.end()) items_.erase(it);
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace vx::core
