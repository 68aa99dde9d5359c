#pragma once

// The one symbol the executable looks up in the runtime module: runs every mode of
// velantrix-bridge that the executable does not run itself (the window, --headless and the
// sub-commands that reach the keyring, the network or the running bridge) with the process's
// arguments and returns the exit code.
extern "C" int vx_runtime_main(int argc, char** argv);

// The module's file name, looked for beside the executable (build tree) and in
// ../lib/velantrix-bridge/ (installed layout); VELANTRIX_RUNTIME_MODULE names another file.
inline constexpr const char* kRuntimeModuleFileName = "libvelantrix-runtime.so";
inline constexpr const char* kRuntimeModuleEntry = "vx_runtime_main";
inline constexpr const char* kRuntimeModuleVariable = "VELANTRIX_RUNTIME_MODULE";
