/*
 * Blocks SIGINT and SIGTERM on the constructing thread, so they stay pending until wait() takes
 * one with sigwait.
 */
#include "host/app/stop_signals.h"

#include <pthread.h>

namespace vx::host {

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

int StopSignals::wait() {
  int received = 0;
  // A nonzero result is an error number with no signal taken, so the call is simply repeated.
  while (sigwait(&signals_, &received) != 0) {
  }
  return received;
}

}  // namespace vx::host
