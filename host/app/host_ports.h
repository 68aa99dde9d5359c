#pragma once

#include <asio/any_io_executor.hpp>
#include <functional>
#include <optional>
#include <string>

#include "core/ports/host_signal.h"
#include "core/ports/ports.h"
#include "host/app/host_state.h"
#include "host/commands/command_surface.h"
#include "host/exec/command_executor.h"
#include "host/exec/serial_executor.h"
#include "host/paste/paste_sequence.h"

namespace vx::host {

// This machine's ports for one bridge process: the core's HostFiles, DirectoryWatch and Paste,
// the page's command table over the same work (file_operations.h, watcher_commands.h,
// paste_sequence.h), the host state they share, and the command executor they all run on, so
// the core's calls and the page's commands run one at a time in arrival order.
//
// The core's calls are queued on the executor (on_host_executor.h) and resume on the core
// thread. The watch's reports and the hotkey's presses reach the core's listeners on the core
// thread (HostSignal) and, after send_events_to_page(), the page under their names.
class HostPorts {
 public:
  // Commands run on a serial executor of the bundle's own (a process without a window).
  explicit HostPorts(asio::any_io_executor core);
  // Commands run on `executor` (the window's GTK main loop), which must outlive the bundle.
  HostPorts(asio::any_io_executor core, CommandExecutor& executor);
  // Either of the two above: a null `executor` gives the bundle its own.
  HostPorts(asio::any_io_executor core, CommandExecutor* executor);
  // Stops the watch, then (own executor) runs the commands still queued.
  ~HostPorts();
  HostPorts(const HostPorts&) = delete;
  HostPorts& operator=(const HostPorts&) = delete;

  core::Ports ports() { return {files_, watch_, paste_port_}; }
  HostState& state() { return state_; }
  const CommandSurface& commands() const { return commands_; }
  CommandExecutor& executor() { return *executor_; }
  const PasteSequence& paste_sequence() const { return paste_; }

  // From now on every event also goes to `emit` (the page), after the core's listeners. Call
  // before the watch or the hotkey starts.
  void send_events_to_page(NamedEventSink emit);
  // Ends the watch: no more reports towards the core. Safe to call more than once.
  void stop_watching();
  // Own executor only: ends it after the command running now; queued ones, and any posted later,
  // are dropped (their caller, the core, has gone). Not from a command.
  void stop_commands();

 private:
  class Files final : public core::HostFiles {
   public:
    explicit Files(HostPorts& host) : host_(host) {}
    asio::awaitable<core::Result<std::string>> read_gdt_file(std::string path, std::string encoding) override;
    asio::awaitable<core::Result<void>> write_gdt_file(std::string path, std::string content,
                                                       std::string encoding) override;
    asio::awaitable<core::Result<void>> delete_gdt_file(std::string path) override;
    asio::awaitable<core::Result<void>> ensure_directory(std::string path) override;
    asio::awaitable<core::Result<std::vector<std::uint8_t>>> read_binary_file(std::string path) override;
    asio::awaitable<core::Result<std::optional<core::FileStatus>>> file_status(std::string path) override;
    asio::awaitable<core::Result<bool>> delete_gdt_file_if_unchanged(std::string path,
                                                                     core::FileStatus expected) override;

   private:
    HostPorts& host_;
  };
  class Watch final : public core::DirectoryWatch {
   public:
    explicit Watch(HostPorts& host) : host_(host) {}
    asio::awaitable<core::Result<void>> start_directory_watcher(std::string path) override;
    core::Subscription on_gdt_file_created(std::function<void(const std::string& path)> listener) override;

   private:
    HostPorts& host_;
  };
  class PastePort final : public core::Paste {
   public:
    explicit PastePort(HostPorts& host) : host_(host) {}
    asio::awaitable<core::Result<void>> simulate_paste(std::optional<std::string> text) override;
    core::Subscription on_trigger_paste_shortcut(std::function<void()> listener) override;

   private:
    HostPorts& host_;
  };

  HostState state_;
  const PasteSequence paste_;
  core::HostSignal<std::string> gdt_file_created_;
  core::HostSignal<> trigger_paste_shortcut_;
  CommandSurface commands_;
  Files files_{*this};
  Watch watch_{*this};
  PastePort paste_port_{*this};
  // Last: queued commands still reach everything above while it drains.
  std::optional<SerialExecutor> own_executor_;
  CommandExecutor* executor_;
};

}  // namespace vx::host
