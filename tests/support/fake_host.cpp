/*
 * Implements the host's file, watch and paste ports by routing every command through call(), which
 * queues a task on the serial executor_. That task logs the call with its thread, copies the
 * current handler under mutex_ and runs it outside the lock; on_host_executor hands the Result
 * back to the awaiting caller. The two signals are built on the core executor and are raised by
 * the test through the header's helpers.
 */
#include "tests/support/fake_host.h"

#include "host/app/on_host_executor.h"

namespace vx::test {

FakeHost::FakeHost(asio::any_io_executor core) : gdt_file_created_(core), trigger_paste_shortcut_(core) {}

void FakeHost::script(const std::function<void(Handlers&)>& change) {
  std::lock_guard lock(mutex_);
  change(handlers_);
}

std::vector<FakeHost::Call> FakeHost::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

template <class T, class Handler, class... Args>
asio::awaitable<core::Result<T>> FakeHost::call(std::string command, Handler Handlers::*handler,
                                                std::vector<std::string> texts, Args... args) {
  // command, handler, texts and args are captured by value, so the queued task needs nothing from
  // the calling coroutine's frame.
  return host::on_host_executor<T>(executor_, command, [this, command, handler, texts, args...]() -> core::Result<T> {
    Handler answer;
    {
      std::lock_guard lock(mutex_);
      // The call is logged before the handler check, so a command without a handler still appears
      // in calls().
      calls_.push_back({command, texts, std::this_thread::get_id()});
      // The handler is copied and run after the lock is released. A handler may therefore call
      // script() or calls() without deadlocking on the non-recursive mutex, and a script() that
      // lands meanwhile affects only later calls.
      answer = handlers_.*handler;
    }
    if (!answer) return core::Result<T>::failure("command " + command + " not found");
    return answer(args...);
  });
}

asio::awaitable<core::Result<std::string>> FakeHost::read_gdt_file(std::string path, std::string encoding) {
  return call<std::string>("read_gdt_file", &Handlers::read_gdt_file, {path, encoding}, path, encoding);
}

asio::awaitable<core::Result<void>> FakeHost::write_gdt_file(std::string path, std::string content,
                                                             std::string encoding) {
  return call<void>("write_gdt_file", &Handlers::write_gdt_file, {path, content, encoding}, path, content, encoding);
}

asio::awaitable<core::Result<void>> FakeHost::delete_gdt_file(std::string path) {
  return call<void>("delete_gdt_file", &Handlers::delete_gdt_file, {path}, path);
}

asio::awaitable<core::Result<void>> FakeHost::ensure_directory(std::string path) {
  return call<void>("ensure_directory", &Handlers::ensure_directory, {path}, path);
}

asio::awaitable<core::Result<std::vector<std::uint8_t>>> FakeHost::read_binary_file(std::string path) {
  return call<std::vector<std::uint8_t>>("read_binary_file", &Handlers::read_binary_file, {path}, path);
}

asio::awaitable<core::Result<std::optional<core::FileStatus>>> FakeHost::file_status(std::string path) {
  return call<std::optional<core::FileStatus>>("file_status", &Handlers::file_status, {path}, path);
}

asio::awaitable<core::Result<bool>> FakeHost::delete_gdt_file_if_unchanged(std::string path,
                                                                           core::FileStatus expected) {
  // Only the path is logged as text; expected reaches the handler but not calls().
  return call<bool>("delete_gdt_file_if_unchanged", &Handlers::delete_gdt_file_if_unchanged, {path}, path, expected);
}

asio::awaitable<core::Result<void>> FakeHost::start_directory_watcher(std::string path) {
  return call<void>("start_directory_watcher", &Handlers::start_directory_watcher, {path}, path);
}

core::Subscription FakeHost::on_gdt_file_created(std::function<void(const std::string& path)> listener) {
  return gdt_file_created_.listen(std::move(listener));
}

asio::awaitable<core::Result<void>> FakeHost::simulate_paste(std::optional<std::string> text) {
  std::vector<std::string> texts;
  // Without a text no argument is logged, so a call with nullopt shows empty args.
  if (text) texts.push_back(*text);
  return call<void>("simulate_paste", &Handlers::simulate_paste, std::move(texts), text);
}

core::Subscription FakeHost::on_trigger_paste_shortcut(std::function<void()> listener) {
  return trigger_paste_shortcut_.listen(std::move(listener));
}

}  // namespace vx::test
