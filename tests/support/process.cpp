/*
 * Runs a program to its end while feeding it stdin and capturing its stdout and stderr through
 * three pipes. The child's environment is the test's own, merged with options.env. One poll loop
 * then writes stdin and drains both output pipes until both reach end of file or the deadline
 * passes. A child that is still running at the deadline is killed, and every child is reaped.
 * run_bridge is the same call with the bridge executable and its path taken from bridge_command.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/support/running_process.h"

extern char** environ;

namespace vx::test {

namespace {

// Non-blocking ends let one pass of the poll loop read or write only what is ready; a read with
// nothing there fails with EAGAIN, which the loop takes as "still open".
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the executed program; the dup2 copies on 0, 1 and 2 do
  // not carry the flag, so those survive exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");

  // The test's NAME=value pairs come first and options.env then overrides or adds. For example,
  // PATH=/a in environ with {"PATH", "/b"} in the options gives PATH=/b. Entries without '=' are
  // dropped.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // envp and args point into env_strings and argv_copy, so those vectors must stay alive and
  // unchanged until execvpe.
  std::vector<char*> envp, args;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // In the child, exit code 126 means the working directory could not be entered and 127 means
  // exec failed, and the test sees these in exit_code.
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (options.cwd && chdir(options.cwd->c_str()) != 0) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent must drop the child's ends, or out and err would never report end of file because
  // the parent still holds a writer.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  set_nonblocking(in[1]);
  set_nonblocking(out[0]);
  set_nonblocking(err[0]);

  ProcessResult result;
  size_t written = 0;
  int in_fd = in[1];
  // With no input, stdin is closed at once, so a child that reads it sees end of file instead of
  // waiting.
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  bool out_open = true, err_open = true, timed_out = false;
  // The loop ends when the child's output streams close, not when it exits; waitpid comes after.
  while (out_open || err_open) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // poll ignores a negative fd, which is how closed streams and a finished stdin drop out of the
    // set.
    pollfd fds[3] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // POLLHUP is read as well, so data still buffered is drained before read returns 0 and the
      // stream is marked closed.
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EAGAIN) {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // Any write error other than EAGAIN counts as everything written, so stdin is closed and the
      // loop stops trying.
      if (n < 0 && errno != EAGAIN) written = options.stdin_data.size();
      if (written == options.stdin_data.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  // SIGKILL before waitpid, so a hung child cannot block the wait.
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // -1 covers both a time-out and an end by signal.
  result.exit_code = (!timed_out && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult run_bridge(const std::vector<std::string>& args, const ProcessOptions& options) {
  return run_process(bridge_command(args), options);
}

}  // namespace vx::test
