#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ports/host_signal.h"
#include "core/ports/ports.h"
#include "host/exec/serial_executor.h"

namespace vx::test {

// The host's ports for core tests: each call answers from a scripted handler, one at a time in
// call order, on a thread of its own (as the real host's executor does), and resumes the caller
// on the core thread. A call without a handler fails with the host's "command NAME not found".
// The watch's reports and the hotkey's presses are raised by the test, from any thread.
class FakeHost final : public core::HostFiles, public core::DirectoryWatch, public core::Paste {
 public:
  struct Call {
    std::string command;
    std::vector<std::string> args;  // the texts given, in order (simulate_paste: none without a text)
    std::thread::id thread;         // where the call ran
  };
  struct Handlers {
    std::function<core::Result<std::string>(const std::string& path, const std::string& encoding)> read_gdt_file;
    std::function<core::Result<void>(const std::string& path, const std::string& content, const std::string& encoding)>
        write_gdt_file;
    std::function<core::Result<void>(const std::string& path)> delete_gdt_file;
    std::function<core::Result<void>(const std::string& path)> ensure_directory;
    std::function<core::Result<std::vector<std::uint8_t>>(const std::string& path)> read_binary_file;
    std::function<core::Result<std::optional<core::FileStatus>>(const std::string& path)> file_status;
    std::function<core::Result<bool>(const std::string& path, const core::FileStatus& expected)>
        delete_gdt_file_if_unchanged;
    std::function<core::Result<void>(const std::string& path)> start_directory_watcher;
    std::function<core::Result<void>(const std::optional<std::string>& text)> simulate_paste;
  };

  explicit FakeHost(asio::any_io_executor core);

  core::Ports ports() { return {*this, *this, *this}; }
  // Changes the handlers; any thread. A call already queued uses the handler of its turn.
  void script(const std::function<void(Handlers&)>& change);
  std::vector<Call> calls() const;

  // As the host's watch reports a file and the hotkey is pressed; any thread.
  void report_gdt_file_created(const std::string& path) const { gdt_file_created_.raise(path); }
  void press_paste_shortcut() const { trigger_paste_shortcut_.raise(); }

  asio::awaitable<core::Result<std::string>> read_gdt_file(std::string path, std::string encoding) override;
  asio::awaitable<core::Result<void>> write_gdt_file(std::string path, std::string content,
                                                     std::string encoding) override;
  asio::awaitable<core::Result<void>> delete_gdt_file(std::string path) override;
  asio::awaitable<core::Result<void>> ensure_directory(std::string path) override;
  asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_binary_file(std::string path) override;
  asio::awaitable<core::Result<std::optional<core::FileStatus>>> file_status(std::string path) override;
  asio::awaitable<core::Result<bool>> delete_gdt_file_if_unchanged(std::string path,
                                                                   core::FileStatus expected) override;
  asio::awaitable<core::Result<void>> start_directory_watcher(std::string path) override;
  core::Subscription on_gdt_file_created(std::function<void(const std::string& path)> listener) override;
  asio::awaitable<core::Result<void>> simulate_paste(std::optional<std::string> text) override;
  core::Subscription on_trigger_paste_shortcut(std::function<void()> listener) override;

 private:
  template <class T, class Handler, class... Args>
  asio::awaitable<core::Result<T>> call(std::string command, Handler Handlers::*handler, std::vector<std::string> texts,
                                        Args... args);

  mutable std::mutex mutex_;
  Handlers handlers_;
  std::vector<Call> calls_;
  core::HostSignal<std::string> gdt_file_created_;
  core::HostSignal<> trigger_paste_shortcut_;
  host::SerialExecutor executor_;  // last: ends (and drains) before the members above go
};

}  // namespace vx::test
