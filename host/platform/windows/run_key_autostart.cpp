/*
 * Switches this user's start at login through one value under a Run key in HKEY_CURRENT_USER.
 * enabled only checks that the value exists as a string. setEnabled opens or creates the key, then
 * writes the quoted executable path or deletes the value, and returns a message only on failure.
 */
#include "host/platform/windows/run_key_autostart.h"

#include <windows.h>

#include "host/autostart/system_autostart.h"
#include "host/platform/windows/executable_path.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

constexpr const wchar_t* kUserRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string switch_failed(LONG code) {
  return "Der Autostart konnte nicht geändert werden (" + windows_error_text(static_cast<unsigned long>(code)) + ").";
}

}  // namespace

RunKeyAutostart RunKeyAutostart::of_this_user() { return {kUserRunKey, L"\"" + this_executable_path() + L"\""}; }

bool RunKeyAutostart::enabled() const {
  // Only the size is asked for (Wine refuses a query that wants neither data nor size).
  DWORD size = 0;
  // Values of other types fail here and so count as off.
  LONG status = ::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), kRunValueName,
                               RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, &size);
  return status == ERROR_SUCCESS;
}

std::optional<std::string> RunKeyAutostart::setEnabled(bool on) {
  HKEY key = nullptr;
  // Creating the key lets turning on succeed even where the key does not exist yet.
  LONG status =
      ::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return switch_failed(status);
  if (on) {
    // The size counts the closing NUL: a 10-character command stores 22 bytes.
    status = ::RegSetValueExW(key, kRunValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command_.c_str()),
                              static_cast<DWORD>((command_.size() + 1) * sizeof(wchar_t)));
  } else {
    status = ::RegDeleteValueW(key, kRunValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;  // off already
  }
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return switch_failed(status);
  return std::nullopt;
}

std::unique_ptr<core::LaunchAtLogin> make_system_autostart() {
  return std::make_unique<RunKeyAutostart>(RunKeyAutostart::of_this_user());
}

}  // namespace vx::host
