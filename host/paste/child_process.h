#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vx::host {

// A program to start: looked up on the executable search path, with the host's environment plus
// some variables.
struct ChildProgram {
  std::string program;
  std::vector<std::string> args;  // without the program name
  std::vector<std::pair<std::string, std::string>> env_additions;
};

enum class ChildOutput { inherit, discard };

// A started child whose standard input is the write end `stdin_fd` of a pipe.
struct ChildWithInput {
  pid_t pid = -1;
  int stdin_fd = -1;
};

// Starts the child with its stdin on a new pipe and stdout/stderr inherited or sent to
// /dev/null. On failure: the system error text of the failed start.
struct SpawnOutcome {
  std::optional<ChildWithInput> child;
  std::string error;
};
SpawnOutcome spawn_with_input(const ChildProgram& program, ChildOutput output);

// Writes all bytes to a pipe. A reader that went away is an error (EPIPE), never a SIGPIPE that
// ends the host. Returns the error text, or nothing on success.
std::optional<std::string> write_all_to_pipe(int fd, std::string_view bytes);

// Waits for the child to end; returns its wait status, or -1 when the wait failed.
int wait_for_child(pid_t pid);

// Reaps the child on a thread of its own, for a child nobody waits for, so it leaves no zombie.
void reap_in_background(pid_t pid);

// Runs the child with an empty stdin, captures stdout and stderr and waits for it.
struct CapturedRun {
  std::optional<std::string> spawn_error;  // set when the program could not be started
  int wait_status = -1;
  std::string out;
  std::string err;

  bool exited_with_zero() const;
};
CapturedRun run_captured(const ChildProgram& program);

}  // namespace vx::host
