#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vx::core {

// A write that did not reach the store durably. The message is German and names the cause.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The persistent key-value store of the bridge: text values under text keys, kept across
// restarts. A write takes effect at once for every later read; a write that could not be made
// durable throws StorageError and leaves the store as it was.
class StorageLike {
 public:
  virtual ~StorageLike() = default;
  virtual std::optional<std::string> getItem(std::string_view key) const = 0;
  virtual void setItem(std::string_view key, std::string_view value) = 0;
  // Removing a key that is not there is not an error.
  virtual void removeItem(std::string_view key) = 0;
};

}  // namespace vx::core
