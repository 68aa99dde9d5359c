#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

namespace vx::host {

// The mark of the one bridge that runs for a user: an exclusive advisory lock (flock) on a file,
// held while the object lives. The kernel drops it when the process ends, however it ends, so a
// crashed bridge never blocks the next start.
class InstanceLock {
 public:
  // Takes the lock, trying for up to `patience` (a bridge that is just ending lets go within
  // moments). Nothing when another process holds it then. Throws std::system_error when the
  // lock file cannot be opened.
  static std::optional<InstanceLock> acquire(const std::filesystem::path& file,
                                             std::chrono::milliseconds patience = std::chrono::seconds(2));
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vx::host
