#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace vx::host {

// The mark of the one bridge that runs for a user, held while the object lives. The system drops
// it when the process ends, however it ends, so a crashed bridge never blocks the next start.
//
// Linux (host/platform/linux/instance_lock.cpp): an exclusive advisory lock (flock) on `file`,
// which is created when missing.
//
// Windows (host/platform/windows/instance_lock.cpp): a named mutex in the session's `Local\`
// namespace, owned while the object lives. `file` only names it and is never created: the name is
// the user's SID and a hash of the path (case-insensitive), so two users of one terminal server,
// or one user started with "run as" another, each get their own. A mutex whose owner ended
// without releasing it (a bridge that crashed or was killed) is taken over: that bridge is gone.
// A mutex belongs to the thread that owns it, so a thread of the lock's own takes, holds and
// releases it: the object may end on any thread, and a second acquire in the same process waits
// like one in another process. The same user in a second session (console and remote desktop at
// once) gets a second bridge: `Local\` names are per session.
class InstanceLock {
 public:
  // Takes the lock, trying for up to `patience` (a bridge that is just ending lets go within
  // moments). Nothing when another holder (another process, or another object of this one) keeps
  // it that long. Throws std::system_error when the lock cannot be made: the lock file cannot be
  // opened (Linux), the user's identity or the mutex cannot be had (Windows).
  static std::optional<InstanceLock> acquire(const std::filesystem::path& file,
                                             std::chrono::milliseconds patience = std::chrono::seconds(2));
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&&) = delete;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  // What the system holds for the lock: the locked file on Linux, the owned mutex on Windows.
  struct Held;
  explicit InstanceLock(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

}  // namespace vx::host
