#include "host/app/stop_signals.h"

#include <windows.h>

#include <csignal>

namespace vx::host {

namespace {

// Set by the console's handler thread, waited for by wait(). A manual-reset event: a second
// Ctrl+C while the program ends changes nothing.
HANDLE g_stop_event = nullptr;
int g_received = 0;

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      g_received = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_received = SIGTERM;
      break;
    default:
      return FALSE;
  }
  SetEvent(g_stop_event);
  // Handled: the process ends through wait()'s caller, not through ExitProcess here. (For
  // CTRL_CLOSE_EVENT Windows still ends the process some seconds after the handler returns.)
  return TRUE;
}

}  // namespace

StopSignals::StopSignals() {
  if (!g_stop_event) g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int StopSignals::wait() {
  WaitForSingleObject(g_stop_event, INFINITE);
  return g_received;
}

void StopSignals::request() {
  if (!g_stop_event) return;  // no StopSignals yet: nobody would wait
  g_received = SIGTERM;
  SetEvent(g_stop_event);
}

}  // namespace vx::host
