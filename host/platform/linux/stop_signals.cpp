#include "host/app/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace vx::host {

namespace {

sigset_t stop_set() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

StopSignals::StopSignals() {
  const sigset_t signals = stop_set();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int StopSignals::wait() {
  const sigset_t signals = stop_set();
  int received = 0;
  while (sigwait(&signals, &received) != 0) {
  }
  return received;
}

// Process-directed: with the signal blocked everywhere, only wait()'s sigwait takes it.
void StopSignals::request() { ::kill(::getpid(), SIGTERM); }

}  // namespace vx::host
