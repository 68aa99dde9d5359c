// Linked into every Windows test program. Under Wine a crash that nobody handles goes to winedbg,
// which may end the process with exit code 0 (a crashed test would pass) or wait on a dialog.
// So the process installs, before main, a filter that reports the exception and ends the process
// at once with a failing code.
#include "tests/support/windows/crash_guard.h"

#include <windows.h>

#include <cstdio>

namespace vx::test {

namespace {

LONG WINAPI end_on_unhandled_exception(EXCEPTION_POINTERS* info) {
  const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
  const void* address = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr;
  std::fprintf(stderr, "%s 0x%08lX at %p\n", kCrashGuardMessage, static_cast<unsigned long>(code), address);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), kCrashGuardExitCode);
  return EXCEPTION_EXECUTE_HANDLER;  // not reached
}

struct InstallCrashGuard {
  InstallCrashGuard() {
    // No error boxes for faults the filter does not see (a missing DLL, a failed critical call).
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(end_on_unhandled_exception);
  }
};

const InstallCrashGuard install_crash_guard;

}  // namespace

}  // namespace vx::test
