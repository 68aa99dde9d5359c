/*
 * Takes an exclusive flock on a lock file, retrying every 50 ms until the patience runs out; the
 * returned InstanceLock owns the descriptor, and destroying it closes the file and lets go of the
 * lock.
 */
#include "host/control/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace vx::host {

// The open lock file; closing it lets go of the lock.
struct InstanceLock::Held {
  int fd = -1;
  explicit Held(int f) : fd(f) {}
  ~Held() { ::close(fd); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& file,
                                                  std::chrono::milliseconds patience) {
  // Opens or creates the file readable by its owner only; with O_NOFOLLOW a symlink at that path
  // fails the open, which throws.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), file.string());
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(std::make_unique<Held>(fd));
    // EINTR is retried like a lock held elsewhere; any other error closes the descriptor and
    // throws.
    if (errno != EWOULDBLOCK && errno != EINTR) {
      int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), file.string());
    }
    // Zero patience still makes one attempt before returning nullopt.
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

InstanceLock::InstanceLock(std::unique_ptr<Held> held) : held_(std::move(held)) {}
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock::~InstanceLock() = default;

}  // namespace vx::host
