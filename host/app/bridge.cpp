#include "host/app/bridge.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

#include "host/app/bridge_control.h"
#include "host/app/journal_stream.h"
#include "host/commands/system_error.h"
#include "host/control/control_paths.h"
#include "host/loopback/loopback_status.h"
#include "host/paste/paste_hotkey.h"

namespace vx::host {

namespace {

void report_control_channel_closed(const std::string& reason) {
  std::cerr << "Velantrix PVS Bridge: Der Steuerkanal kann nicht geöffnet werden (" << reason
            << "); die Bridge läuft ohne ihn." << std::endl;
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
      host_(core_.executor(), options_.command_executor),
      loopback_(start_loopback_server(
          loop_.context(), host_.state().last_posted_text,
          [&paste = host_.paste_sequence()](const std::optional<std::string>& text) { paste.run(text); },
          loopback_options_for(settings_, host_.executor()))),
      services_(core_, host_.ports(), settings_, true),
      log_files_(open_persistent_log(core::system_clock())) {
  host_.state().watch_loop = &loop_.context();
}

Bridge::~Bridge() { stop(); }

void Bridge::connect_page(NamedEventSink page) { host_.send_events_to_page(std::move(page)); }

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
  hotkey_ = register_paste_hotkey(host_.state(), host_.executor(), host_.paste_sequence());
  if (hotkey_) hotkey_->serve(loop_.context());

  if (options_.status_indicator) indicator_ = show_status_indicator(core_, app());
}

void Bridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  control_.reset();
  hotkey_.reset();
  loopback_.reset();
  host_.stop_watching();  // no more events towards the core
  core_.stop();           // no more commands from the core
  host_.stop_commands();  // no task left that could reach the ports
  loop_.stop();
  indicator_.reset();
  log_output_.reset();
  log_files_.reset();  // writes the last lines
}

void Bridge::flush_log() {
  if (log_files_) log_files_->flush();
}

}  // namespace vx::host
