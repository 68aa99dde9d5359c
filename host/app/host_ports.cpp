/*
 * Implements the core's file, watch and paste ports by queuing each call on one command executor
 * through on_host_executor, so the core's calls and the page's commands share a single order. All
 * constructors lead to the pointer form, which builds a serial executor of the bundle's own when
 * none is given. Watch reports and hotkey presses go through the host state's event targets into
 * two HostSignals the core listens on; send_events_to_page swaps those targets for ones that also
 * call the page. The destructor ends the watch, and stop_commands ends only an executor the bundle
 * owns.
 */
#include "host/app/host_ports.h"

#include "host/app/on_host_executor.h"
#include "host/commands/event_sink.h"
#include "host/commands/file_operations.h"
#include "host/commands/host_commands.h"
#include "host/commands/watcher_commands.h"

namespace vx::host {

HostPorts::HostPorts(asio::any_io_executor core) : HostPorts(std::move(core), nullptr) {}

HostPorts::HostPorts(asio::any_io_executor core, CommandExecutor& executor) : HostPorts(std::move(core), &executor) {}

HostPorts::HostPorts(asio::any_io_executor core, CommandExecutor* executor)
    : paste_(platform_paste_tools()),
      gdt_file_created_(core),
      trigger_paste_shortcut_(core),
      commands_(make_host_commands(state_)),
      executor_(executor) {
  // With a null executor the bundle uses its own: emplace returns the new SerialExecutor, so
  // executor_ points into own_executor_ and stays valid while that optional holds it.
  if (!executor_) executor_ = &own_executor_.emplace();
  // At first events go only to the core's signals; the lambdas capture the signals by value, not
  // this.
  state_.events.gdt_file_created = [signal = gdt_file_created_](const std::string& path) { signal.raise(path); };
  state_.events.trigger_paste_shortcut = [signal = trigger_paste_shortcut_] { signal.raise(); };
}

HostPorts::~HostPorts() { stop_watching(); }

// Each new target raises the core's signal before calling the page's handler, so the core always
// hears an event first.
void HostPorts::send_events_to_page(NamedEventSink emit) {
  // page has one callable per event, built from the single named sink.
  HostEventTargets page = named_event_targets(std::move(emit));
  state_.events.gdt_file_created = [signal = gdt_file_created_, page = page.gdt_file_created](const std::string& path) {
    signal.raise(path);
    page(path);
  };
  state_.events.trigger_paste_shortcut = [signal = trigger_paste_shortcut_, page = page.trigger_paste_shortcut] {
    signal.raise();
    page();
  };
}

// Replacing with nullptr stops the stored watcher and leaves none, so a second call finds nothing
// to stop.
void HostPorts::stop_watching() { state_.watcher.replace(nullptr); }

void HostPorts::stop_commands() {
  // A borrowed executor is left running.
  if (own_executor_) own_executor_->stop();
}

// Each call copies its arguments into the queued work, which runs on the command executor.

asio::awaitable<core::Result<std::string>> HostPorts::Files::read_gdt_file(std::string path, std::string encoding) {
  // The host:: qualifier is needed: inside this member, an unqualified read_gdt_file would find
  // Files::read_gdt_file itself. The string names the operation in the error text if the work
  // throws.
  return on_host_executor<std::string>(
      host_.executor(), "read_gdt_file",
      [path = std::move(path), encoding = std::move(encoding)] { return host::read_gdt_file(path, encoding); });
}

asio::awaitable<core::Result<void>> HostPorts::Files::write_gdt_file(std::string path, std::string content,
                                                                     std::string encoding) {
  return on_host_executor<void>(host_.executor(), "write_gdt_file",
                                [path = std::move(path), content = std::move(content), encoding = std::move(encoding)] {
                                  return host::write_gdt_file(path, content, encoding);
                                });
}

asio::awaitable<core::Result<void>> HostPorts::Files::delete_gdt_file(std::string path) {
  return on_host_executor<void>(host_.executor(), "delete_gdt_file",
                                [path = std::move(path)] { return host::delete_gdt_file(path); });
}

asio::awaitable<core::Result<void>> HostPorts::Files::ensure_directory(std::string path) {
  return on_host_executor<void>(host_.executor(), "ensure_directory",
                                [path = std::move(path)] { return host::ensure_directory(path); });
}

asio::awaitable<core::Result<std::vector<std::uint8_t>>> HostPorts::Files::read_binary_file(std::string path) {
  return on_host_executor<std::vector<std::uint8_t>>(host_.executor(), "read_binary_file",
                                                     [path = std::move(path)] { return host::read_binary_file(path); });
}

asio::awaitable<core::Result<std::optional<core::FileStatus>>> HostPorts::Files::file_status(std::string path) {
  return on_host_executor<std::optional<core::FileStatus>>(
      host_.executor(), "file_status", [path = std::move(path)] { return host::file_status(path); });
}

asio::awaitable<core::Result<bool>> HostPorts::Files::delete_gdt_file_if_unchanged(std::string path,
                                                                                   core::FileStatus expected) {
  // The status comparison happens on the command executor, so it sees the result of any write
  // queued before it.
  return on_host_executor<bool>(host_.executor(), "delete_gdt_file_if_unchanged", [path = std::move(path), expected] {
    return host::delete_gdt_file_if_unchanged(path, expected);
  });
}

asio::awaitable<core::Result<void>> HostPorts::Watch::start_directory_watcher(std::string path) {
  // The state is captured by reference, so the watcher gets the event target and watch_loop as
  // they are when the work runs, not when it is queued.
  HostState& state = host_.state_;
  return on_host_executor<void>(host_.executor(), "start_directory_watcher", [&state, path = std::move(path)] {
    // state.watcher is handed over, so the started watcher ends up in the holder that
    // stop_watching clears.
    return host::start_directory_watcher(path, state.events.gdt_file_created, state.watcher,
                                         {.loop = state.watch_loop});
  });
}

// Subscribing needs no executor hop; reports reach the listener on the core thread through the
// signal.
core::Subscription HostPorts::Watch::on_gdt_file_created(std::function<void(const std::string& path)> listener) {
  return host_.gdt_file_created_.listen(std::move(listener));
}

asio::awaitable<core::Result<void>> HostPorts::PastePort::simulate_paste(std::optional<std::string> text) {
  // paste_ is const and captured by reference, so run must be a const member and the queued work
  // cannot change the sequence.
  const PasteSequence& paste = host_.paste_;
  return on_host_executor<void>(host_.executor(), "simulate_paste", [&paste, text = std::move(text)] {
    PasteOutcome outcome = paste.run(text);
    // A failed paste comes back as an outcome, not as an exception, and its error text becomes the
    // Result's failure.
    return outcome.ok ? core::Result<void>::success() : core::Result<void>::failure(outcome.error);
  });
}

// Like on_gdt_file_created: the listener is attached to the signal that every hotkey press raises.
core::Subscription HostPorts::PastePort::on_trigger_paste_shortcut(std::function<void()> listener) {
  return host_.trigger_paste_shortcut_.listen(std::move(listener));
}

}  // namespace vx::host
