#pragma once

namespace vx::host {

// Keeps the secrets this process holds (practice keys, the refresh token, a typed password or
// PIN, decrypted patient records) out of core dumps and away from debuggers and other processes
// of the same user: no core file is written, ptrace attaches are refused and the process's
// /proc files (memory, environment, open files) are readable only by the administrator. Called
// first thing by every mode that can hold a secret. Child processes (the paste tools) start
// without it. Never fails: where the system does not offer it, nothing changes.
void protect_process_memory();

}  // namespace vx::host
