#include "host/app/bridge.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "host/app/bridge_control.h"
#include "host/app/journal_stream.h"
#include "host/commands/host_commands.h"
#include "host/commands/system_error.h"
#include "host/control/control_paths.h"
#include "host/loopback/loopback_status.h"
#include "host/paste/paste_hotkey.h"
#include "host/paste/paste_tools.h"

namespace vx::host {

namespace {

void report_control_channel_closed(const std::string& reason) {
  std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << reason
            << "); die Bridge läuft ohne ihn." << std::endl;
}

CommandExecutor& chosen_executor(CommandExecutor* given, std::optional<SerialExecutor>& own) {
  if (given) return *given;
  own.emplace();
  return *own;
}

// The endpoint's port and origins, with its paste on the command executor.
LoopbackOptions loopback_options_for(const SettingsStore& settings, CommandExecutor& executor) {
  LoopbackOptions options = loopback_options(allowed_web_origins(settings));
  options.paste_executor = &executor;
  return options;
}

}  // namespace

Bridge::Bridge(BridgeOptions options)
    : options_(std::move(options)),
      paste_(platform_paste_tools()),
      executor_(chosen_executor(options_.command_executor, own_executor_)),
      loopback_(start_loopback_server(
          loop_.context(), state_.last_posted_text,
          [paste = paste_](const std::optional<std::string>& text) { paste.run(text); },
          loopback_options_for(settings_, executor_))),
      commands_(make_host_commands(state_)),
      core_port_(commands_, executor_),
      host_api_(core_port_, core_.executor()),
      services_(core_, host_api_, settings_, true),
      log_files_(open_persistent_log(core::system_clock())) {
  state_.events = make_core_event_sink(host_api_.events());
}

Bridge::~Bridge() { stop(); }

void Bridge::connect_page(EventSink page) { state_.events = make_core_event_sink(host_api_.events(), std::move(page)); }

void Bridge::start() {
  // The command line reaches this bridge through the control channel, the window's as the
  // headless one's.
  try {
    control_.emplace(loop_.context(), control_socket_path(),
                     make_bridge_control_handler(core_, app(), settings_, loopback_.get(), options_.raise),
                     current_control_user());
  } catch (const std::system_error& e) {
    report_control_channel_closed(system_error_message(e));
  } catch (const std::exception& e) {
    report_control_channel_closed(e.what());
  }

  core_.start();
  // Under systemd stdout is the journal: each line then carries its priority.
  const bool journal = options_.log_to_stdout && is_journal_stream(STDOUT_FILENO, std::getenv("JOURNAL_STREAM"));
  core_.run_on_core([&] {
    if (options_.log_to_stdout) {
      std::cout << (journal ? journal_priority_prefix(core::LogLevel::info) : std::string_view())
                << "Velantrix PVS Bridge " VX_BRIDGE_VERSION " läuft ohne Fenster. Beenden mit Strg+C." << std::endl;
    }
    log_output_ = app().subscribeLog([this, journal](const core::LogEntry& entry) {
      if (options_.log_to_stdout)
        std::cout << (journal ? journal_priority_prefix(entry.type) : std::string_view()) << core::logLine(entry)
                  << std::endl;
      if (log_files_) log_files_->append(entry);
    });
    app().start();
    // A web page cannot reach this bridge: the operator has to know, not find out by trying.
    if (auto notice = loopback_notice(loopback_->status())) app().addLog(*notice, core::LogLevel::error);
  });

  // Nothing where the session has no keyboard of its own (no X display; a Windows service), or
  // where another program holds the combination: the bridge then runs on silently.
  hotkey_ = register_paste_hotkey(state_, executor_, paste_);
  if (hotkey_) hotkey_->serve(loop_.context());

  if (options_.status_indicator) indicator_ = show_status_indicator(core_, app());
}

void Bridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  control_.reset();
  hotkey_.reset();
  loopback_.reset();
  state_.watcher.replace(nullptr);           // no more events towards the core
  core_.stop();                              // no more commands from the core
  if (own_executor_) own_executor_->stop();  // no task left that could reach the command table or the port
  loop_.stop();
  indicator_.reset();
  log_output_.reset();
  log_files_.reset();  // writes the last lines
}

void Bridge::flush_log() {
  if (log_files_) log_files_->flush();
}

}  // namespace vx::host
