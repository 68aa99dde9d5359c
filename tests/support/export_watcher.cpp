/*
 * Runs a thread that waits on an inotify watch of one directory and on an eventfd that stops it,
 * and judges each ".gdt" name created in or moved into that directory. A name created in place is
 * logged as a violation at once. A name moved in is counted in seen_, read back, and logged when
 * its bytes are not one whole record. violations_ is shared under mutex_ with the test thread.
 */
#include "tests/support/export_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <stdexcept>

#include "core/gdt/record_completeness.h"
#include "host/charset/gdt_charset.h"
#include "tests/support/temp_dir.h"

namespace vx::test {

bool whole_gdt_record(const std::string& bytes, const std::string& encoding) {
  // The raw bytes must end in CR LF before any decoding, so an empty or one-byte file fails
  // without reaching the completeness check.
  if (bytes.size() < 2 || bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) return false;
  return core::gdt::gdtRecordLooksComplete(host::decode_gdt_text(encoding, bytes));
}

ExportWatcher::ExportWatcher(std::filesystem::path dir, std::string encoding)
    : dir_(std::move(dir)), encoding_(std::move(encoding)) {
  // Non-blocking, so the read in run() returns at once when poll woke only for the stop signal.
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0 || inotify_add_watch(inotify_, dir_.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
    throw std::runtime_error("export watcher: cannot watch " + dir_.string());
  thread_ = std::thread([this] { run(); });
}

ExportWatcher::~ExportWatcher() {
  std::uint64_t one = 1;
  (void)!write(stop_, &one, sizeof one);
  // The join comes before the closes so the thread never polls or reads a closed descriptor.
  thread_.join();
  close(inotify_);
  close(stop_);
}

std::vector<std::string> ExportWatcher::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

void ExportWatcher::check(const std::string& name, bool created) {
  if (name.size() < 4 || name.compare(name.size() - 4, 4, ".gdt") != 0) return;
  std::lock_guard lock(mutex_);
  if (created) {
    violations_.push_back(name + ": created under its final name");
    return;
  }
  ++seen_;
  std::string bytes;
  try {
    bytes = read_file(dir_ / name);
  } catch (const std::exception&) {
    return;  // already taken away
  }
  if (!whole_gdt_record(bytes, encoding_)) violations_.push_back(name + ": not a whole record (" + std::to_string(bytes.size()) + " bytes)");
}

void ExportWatcher::run() {
  alignas(inotify_event) char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    ssize_t n = read(inotify_, buffer, sizeof buffer);
    // Events vary in length: each is a header followed by len name bytes, so the offset steps by
    // both. A failed read (n < 0) skips the walk.
    for (ssize_t at = 0; n > 0 && at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      if (event->len > 0) {
        std::string name = event->name;
        if (event->mask & IN_CREATE) check(name, true);
        else if (event->mask & IN_MOVED_TO) check(name, false);
      }
      if (event->mask & IN_Q_OVERFLOW) {
        std::lock_guard lock(mutex_);
        violations_.push_back("(the watcher's queue overflowed: files went unchecked)");
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    // Stop is checked only after the batch is handled, so events that arrived together with the
    // stop signal are still judged.
    if (fds[1].revents & POLLIN) return;
  }
}

}  // namespace vx::test
