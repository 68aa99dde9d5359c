#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app/launch_at_login.h"

namespace vx::host {

// The name of the window's autostart entry, for the whole machine (the package puts it into
// /etc/xdg/autostart) and for one user ($XDG_CONFIG_HOME/autostart).
inline constexpr const char* kAutostartEntryName = "com.velantrix.bridge.desktop";

// The window's start at login as the freedesktop autostart rules have it: a user's own entry in
// $XDG_CONFIG_HOME/autostart takes the place of the machine's entry of the same name in
// $XDG_CONFIG_DIRS/autostart, and an entry with Hidden=true (or X-GNOME-Autostart-enabled=false)
// starts nothing. Switching writes or removes only the user's entry, so an installed package
// keeps its own file and the operator's choice survives package updates:
//   on  — with a machine entry: the user's entry is removed; without one (a build that was not
//         installed): the user's entry starts `command`;
//   off — with a machine entry: the user's entry says Hidden=true; without one: it is removed.
// The user's entry is written atomically (a temporary file renamed over it).
class XdgAutostart final : public core::LaunchAtLogin {
 public:
  struct Places {
    std::filesystem::path userDir;                 // $XDG_CONFIG_HOME/autostart
    std::vector<std::filesystem::path> machineDirs;  // each of $XDG_CONFIG_DIRS, then /autostart
    std::string command;                           // what a user's own entry starts
  };

  explicit XdgAutostart(Places places) : places_(std::move(places)) {}
  // The places of this user's session (environment, else the XDG defaults) and this executable.
  static Places of_this_session();

  bool enabled() const override;
  std::optional<std::string> setEnabled(bool on) override;

 private:
  // The first machine entry in the order of $XDG_CONFIG_DIRS, if any.
  std::optional<std::filesystem::path> machine_entry() const;

  Places places_;
};

}  // namespace vx::host
