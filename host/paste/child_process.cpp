/*
 * Starts helper programs with posix_spawnp and exchanges their data over pipes. spawn builds argv
 * with the program name first, builds the environment, and resets the child's signal mask and
 * SIGPIPE. spawn_with_input hands back the child's pid and the write end of its stdin: the caller
 * fills it with write_all_to_pipe and then waits with wait_for_child or reap_in_background.
 * run_captured instead runs a child to its end, with stdin from /dev/null, and collects its stdout
 * and stderr. Every pipe is made with O_CLOEXEC, so only the copies duplicated onto the child's
 * standard descriptors survive into it.
 */
#include "host/paste/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host/commands/system_error.h"

extern char** environ;

namespace vx::host {

namespace {

// The environment of the child: the host's, with the additions replacing or extending it.
std::vector<std::string> child_environment(const ChildProgram& program) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : program.env_additions) {
      // An entry is dropped when it starts with an added name directly followed by '='. For an
      // addition LANG, "LANG=C" is dropped but "LANGUAGE=de" stays, since its character after
      // "LANG" is 'U'.
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  // The additions go at the end, in their own order.
  for (const auto& [name, value] : program.env_additions) env.push_back(name + "=" + value);
  return env;
}

// The pointers point into the strings' buffers, so `strings` must stay alive and unchanged until
// the spawn. The trailing null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Spawns with the given file actions. The child starts with no signal blocked and SIGPIPE at
// its default, whatever this thread has blocked or the host ignores.
int spawn(const ChildProgram& program, const posix_spawn_file_actions_t* actions, pid_t* pid) {
  std::vector<std::string> argv_strings{program.program};
  argv_strings.insert(argv_strings.end(), program.args.begin(), program.args.end());
  std::vector<std::string> env_strings = child_environment(program);
  std::vector<char*> argv = pointers(argv_strings);
  std::vector<char*> envp = pointers(env_strings);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags posix_spawn ignores the mask and the default set above.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // posix_spawnp searches PATH and returns an error number rather than setting errno.
  int error = posix_spawnp(pid, program.program.c_str(), actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  return error;
}

void close_pipe(int fds[2]) {
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
}

}  // namespace

SpawnOutcome spawn_with_input(const ChildProgram& program, ChildOutput output) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return {std::nullopt, system_error_text(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  if (output == ChildOutput::discard) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int error = spawn(program, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its read end at once. When the child ends, writes then fail with EPIPE
  // instead of blocking.
  close(input[0]);
  if (error != 0) {
    close(input[1]);
    return {std::nullopt, system_error_text(error)};
  }
  // The caller now owns the write end and the pid.
  return {ChildWithInput{pid, input[1]}, {}};
}

std::optional<std::string> write_all_to_pipe(int fd, std::string_view bytes) {
  // Block SIGPIPE on this thread for the write; a SIGPIPE raised by it stays pending and is
  // taken back below, so neither the signal nor the host's disposition of it matters.
  sigset_t pipe_signal, previous;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  std::optional<std::string> error;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int write_errno = errno;
      // A SIGPIPE is taken back only when it was not already blocked before. Otherwise a pending
      // one may predate this write and is left alone. The zero timeout takes it without waiting.
      if (write_errno == EPIPE && !sigismember(&previous, SIGPIPE)) {
        timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
      }
      error = system_error_text(write_errno);
      break;
    }
    // A zero-byte write with bytes left would otherwise loop forever.
    if (n == 0) {
      error = kWriteZeroText;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

int wait_for_child(pid_t pid) {
  int status = 0;
  // Retries after signals. Any other failure, such as an unknown child, yields -1, which
  // exited_with_zero treats as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void reap_in_background(pid_t pid) {
  try {
    // The detached thread discards the status; it only keeps the child from staying a zombie.
    std::thread([pid] { wait_for_child(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the host ends; nothing else is affected.
  }
}

bool CapturedRun::exited_with_zero() const {
  // A child killed by a signal, or one that could not be waited for, does not count as success.
  return !spawn_error && wait_status >= 0 && WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
}

CapturedRun run_captured(const ChildProgram& program) {
  CapturedRun run;
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  // Both pairs start at -1, so close_pipe skips a pipe that was never created.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    run.spawn_error = system_error_text(errno);
    close_pipe(out);
    close_pipe(err);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t pid = -1;
  int error = spawn(program, &actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  // The child now holds the only write ends, so the reads below see end-of-file once it exits.
  close(out[1]);
  close(err[1]);
  if (error != 0) {
    close(out[0]);
    close(err[0]);
    run.spawn_error = system_error_text(error);
    return run;
  }

  // Read both streams together, so a child that fills one pipe while we wait on the other
  // cannot stall.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // Hang-up and error are read too, so end-of-file is noticed. A descriptor set to -1 is then
      // ignored by poll and ends the loop once both are.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // Waited for only after both streams closed, so the child never blocks on a full pipe while
  // being waited on.
  run.wait_status = wait_for_child(pid);
  return run;
}

}  // namespace vx::host
