#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vx::test {

// A child process that keeps running while the test talks to it: its stdout is read line by
// line as it comes, stderr is collected. The destructor kills it if it is still running.
class RunningProcess {
 public:
  explicit RunningProcess(const std::vector<std::string>& argv);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  // The next complete line of stdout (without its "\n"), or nothing when the deadline passes or
  // stdout ends first.
  std::optional<std::string> next_line(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  // Everything the child has written to stderr so far.
  const std::string& err();

  void send_signal(int signal);
  pid_t pid() const { return pid_; }
  // The exit code once the child has ended (-1 when a signal ended it), or nothing at the
  // deadline.
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));

 private:
  bool pump(std::chrono::steady_clock::time_point until);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> exit_code_;
};

// Starts the bridge executable under test with the given arguments (VX_TEST_BRIDGE_EXE names
// another build of it).
std::vector<std::string> bridge_command(const std::vector<std::string>& args);

}  // namespace vx::test
