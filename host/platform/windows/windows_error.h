#pragma once

#include <string>

namespace vx::host {

// The C runtime's error number for a Windows error code (GetLastError), so the host's shared code
// tells "missing", "taken" and "refused" apart the same way on both systems: not found → ENOENT,
// access denied → EACCES, sharing or lock violation → EBUSY, exists → EEXIST, and so on. A code
// without a counterpart comes back negated (-code); system_error_text names it as a Windows error.
int errno_for_windows_error(unsigned long code);

// system_error_text(errno_for_windows_error(code)).
std::string windows_error_text(unsigned long code);

// The error of the last failed Windows call, as errno_for_windows_error gives it.
int last_windows_errno();

}  // namespace vx::host
