/*
 * Starts a child with stdin on /dev/null and its stdout and stderr on non-blocking pipes, and lets
 * the test read it while it runs. pump is the only reader: it fills out_ and err_ and closes each
 * pipe at end of file. next_line, err and wait all pull data through pump. Once wait has stored
 * exit_code_, the child is reaped: send_signal then does nothing, and the destructor does not kill
 * it.
 */
#include "tests/support/running_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace vx::test {

RunningProcess::RunningProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& s : copy) args.push_back(s.data());
  args.push_back(nullptr);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A child that reads stdin gets end of file at once instead of blocking.
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  fcntl(out_fd_, F_SETFL, O_NONBLOCK);
  fcntl(err_fd_, F_SETFL, O_NONBLOCK);
}

RunningProcess::~RunningProcess() {
  // The destructor kills and reaps only a child that wait has not yet collected.
  if (!exit_code_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

// Reads what is there, waiting at most until `until`. False once both pipes are closed.
bool RunningProcess::pump(std::chrono::steady_clock::time_point until) {
  if (out_fd_ < 0 && err_fd_ < 0) return false;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // A past deadline becomes a zero timeout. A poll time-out or error still returns true, because
  // the pipes are not known to be closed.
  if (poll(fds, 2, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return true;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[65536];
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EAGAIN) {
      // On end of file or a hard error the pipe is closed and set to -1; poll ignores it from then
      // on, and pump returns false once both are gone.
      close(fds[i].fd);
      (i == 0 ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

std::optional<std::string> RunningProcess::next_line(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Lines already buffered are served first, so several lines from one read come out one per
    // call without waiting.
    if (auto nl = out_.find('\n'); nl != std::string::npos) {
      std::string line = out_.substr(0, nl);
      out_.erase(0, nl + 1);
      return line;
    }
    // A final piece of stdout without a newline is never returned as a line.
    if (std::chrono::steady_clock::now() >= until || out_fd_ < 0) return std::nullopt;
    pump(until);
  }
}

const std::string& RunningProcess::err() {
  // A deadline of now gives poll a zero timeout, so err() never waits and picks up at most one
  // read per stream.
  pump(std::chrono::steady_clock::now());
  return err_;
}

void RunningProcess::send_signal(int signal) {
  // After wait has reaped the child its pid may be reused, so no signal is sent then.
  if (!exit_code_) kill(pid_, signal);
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (!exit_code_) {
    int status = 0;
    // WNOHANG lets the loop keep draining the pipes; a child blocked writing to a full pipe could
    // otherwise never exit.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // pump returns false once both pipes are closed; the sleep then stops the loop from spinning.
    if (!pump(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20))))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Collect what is left; a descendant that keeps the pipes open must not hold the test up.
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
       std::chrono::steady_clock::now() < end && pump(std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));) {
  }
  return exit_code_;
}

std::vector<std::string> bridge_command(const std::vector<std::string>& args) {
  // VX_TEST_BRIDGE_EXE runs the tests against another build of the bridge (a release build for
  // the soak's memory figures, say).
  const char* other = std::getenv("VX_TEST_BRIDGE_EXE");
  // An empty VX_TEST_BRIDGE_EXE counts as unset and falls back to VX_BRIDGE_EXE.
  std::vector<std::string> argv{other && *other ? other : VX_BRIDGE_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace vx::test
