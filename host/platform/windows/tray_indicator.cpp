#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <iostream>
#include <mutex>
#include <system_error>

#include "host/app/status_indicator.h"
#include "host/app/stop_signals.h"
#include "host/files/file_system.h"
#include "host/platform/windows/executable_path.h"
#include "host/platform/windows/tray_icon.h"
#include "host/platform/windows/wide_text.h"

namespace vx::host {

namespace {

class TrayIndicator final : public StatusIndicator {
 public:
  TrayIndicator(core::CoreRuntime& runtime, core::App& app)
      : tray_({[] { open_live_log(); }, [this] { open_export_directory(); }, [] { StopSignals::request(); }}) {
    runtime.run_on_core([&] {
      // On the core thread, where the controller's state may be read.
      state_ = app.subscribeState([this, &app](const nlohmann::ordered_json&) {
        const core::AppState& state = app.state();
        {
          std::lock_guard lock(mutex_);
          export_directory_ = state.settings.gdtOutDir;
          model_.on_state(state);
        }
        publish();
      });
      log_ = app.subscribeLog([this](const core::LogEntry& entry) {
        std::optional<std::string> notice;
        {
          std::lock_guard lock(mutex_);
          notice = model_.on_log(entry, std::chrono::steady_clock::now());
        }
        if (notice) tray_.notify(*notice);
        publish();
      });
      {
        std::lock_guard lock(mutex_);
        export_directory_ = app.state().settings.gdtOutDir;
        model_.on_state(app.state());
      }
      publish();
    });
  }

 private:
  // The live log in a console of its own: the bridge's own `log -f`, through the control channel.
  static void open_live_log() {
    const std::wstring exe = this_executable_path();
    ::ShellExecuteW(nullptr, L"open", exe.c_str(), L"log -f", nullptr, SW_SHOWNORMAL);
  }

  // Only a directory is opened: the setting names a folder, and a file there must never run.
  void open_export_directory() {
    std::string directory;
    {
      std::lock_guard lock(mutex_);
      directory = export_directory_;
    }
    if (directory.empty() || !is_directory(directory)) {
      tray_.notify("Das Exportverzeichnis „" + directory +
                   "“ ist nicht vorhanden. Bitte prüfen Sie die Einstellungen.");
      return;
    }
    ::ShellExecuteW(nullptr, L"explore", to_wide(directory).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void publish() {
    TrayStatus status;
    {
      std::lock_guard lock(mutex_);
      status = model_.status();
    }
    tray_.show(status);
  }

  std::mutex mutex_;
  TrayStatusModel model_;
  std::string export_directory_;
  TrayIcon tray_;  // after what its actions reach
  core::Subscription state_;
  core::Subscription log_;
};

}  // namespace

std::unique_ptr<StatusIndicator> show_status_indicator(core::CoreRuntime& runtime, core::App& app) {
  try {
    return std::make_unique<TrayIndicator>(runtime, app);
  } catch (const std::system_error& e) {
    std::cerr << "Velantrix PVS Bridge: Das Symbol im Infobereich kann nicht angezeigt werden (kein Desktop?); die "
                 "Bridge läuft ohne es."
              << std::endl;
    return nullptr;
  }
}

}  // namespace vx::host
