#pragma once

#include <string>

namespace vx::host {

// The SID of the user this process runs as, in its text form (S-1-5-21-…). Throws
// std::system_error when the process's token does not tell.
std::wstring current_user_sid();

// The SID of the user the process `process_id` runs as, in its text form; empty when it cannot be
// read (the process has ended, or this process may not look at it).
std::wstring user_sid_of_process(unsigned long process_id);

}  // namespace vx::host
