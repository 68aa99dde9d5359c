#include "host/app/process_protection.h"

#include <sys/prctl.h>

namespace vx::host {

// Not dumpable: the kernel writes no core file and lets neither ptrace nor /proc/<pid>/mem,
// environ, maps or fd reach the process unless the caller has CAP_SYS_PTRACE. execve resets it
// for children. LeakSanitizer lifts it by itself for its own check at exit.
void protect_process_memory() { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace vx::host
