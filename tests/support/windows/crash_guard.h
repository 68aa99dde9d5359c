#pragma once

// What a Windows test program does on an exception nobody handles (crash_guard.cpp): it writes
// this message with the exception code to stderr and ends with this exit code.
namespace vx::test {

inline constexpr char kCrashGuardMessage[] = "crash guard: unhandled exception";
inline constexpr unsigned kCrashGuardExitCode = 86;

}  // namespace vx::test
