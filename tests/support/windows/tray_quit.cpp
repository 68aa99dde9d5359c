// tray_quit: chooses "Beenden" in the tray menu of every running Velantrix PVS Bridge of this
// session, as an operator does; exit code 0 when one was found, 1 otherwise. For the end-to-end
// test (taskkill under Wine cannot name a process whose memory it may not read).
#include <windows.h>

#include <cstdio>

#include "host/platform/windows/tray_icon.h"

int main() {
  int found = 0;
  for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"VelantrixPvsBridgeTray", nullptr));) {
    PostMessageW(window, WM_COMMAND, static_cast<WPARAM>(vx::host::TrayIcon::Command::quit), 0);
    ++found;
  }
  std::printf("%d\n", found);
  return found > 0 ? 0 : 1;
}
