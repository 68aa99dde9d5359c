#pragma once

// The one symbol the executable looks up in the window module: runs the desktop application
// (see run_desktop) and returns only the exit code of a fatal start-up failure.
extern "C" int vx_window_run_desktop();

// The module's file name, looked for beside the executable (build tree) and in
// ../lib/velantrix-bridge/ (installed layout).
inline constexpr const char* kWindowModuleFileName = "libvelantrix-window.so";
inline constexpr const char* kWindowModuleEntry = "vx_window_run_desktop";
