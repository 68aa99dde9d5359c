#pragma once

namespace vx::host {

// Opens the runtime module and hands it the process's arguments. A module that cannot be found
// or opened ends the call with a German message (and the loader's reason) and exit code 1.
int run_from_runtime_module(int argc, char** argv);

}  // namespace vx::host
