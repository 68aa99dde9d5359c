#pragma once

#include <optional>
#include <string>

#include "core/app/launch_at_login.h"

namespace vx::host {

// The name of the bridge's value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run; the
// installer's optional autostart writes the same value, so the switch and the installer agree.
inline constexpr const wchar_t* kRunValueName = L"Velantrix PVS Bridge";

// The bridge's start at login as Windows has it for one user: the value kRunValueName under the
// user's Run key. On: the value holds `command` (the quoted executable, so a path with spaces
// starts this program and no other); off: the value is removed. A value of another program's
// making under the same name counts as on, as Windows would start it.
class RunKeyAutostart final : public core::LaunchAtLogin {
 public:
  // `key` below HKEY_CURRENT_USER; tests give a key of their own.
  RunKeyAutostart(std::wstring key, std::wstring command) : key_(std::move(key)), command_(std::move(command)) {}
  // The user's Run key and this executable.
  static RunKeyAutostart of_this_user();

  bool enabled() const override;
  std::optional<std::string> setEnabled(bool on) override;

 private:
  std::wstring key_;
  std::wstring command_;
};

}  // namespace vx::host
