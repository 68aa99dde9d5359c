// The reference practice backend as a child process on a free loopback port, for the
// measurements that talk to it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vx::bench {

struct PracticeBackendProcess {
  pid_t pid = -1;
  std::string base;  // http://127.0.0.1:PORT
  std::string pin;   // the demo practice's pairing PIN (with `demo` only)

  explicit PracticeBackendProcess(const std::string& db, bool demo = false) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      execl(VX_PRACTICE_BACKEND_EXE, VX_PRACTICE_BACKEND_EXE, "--port", "0", "--db", db.c_str(),
            demo ? "--demo" : nullptr, nullptr);
      _exit(127);
    }
    close(out[1]);
    auto next_line = [&] {
      std::string line;
      char c;
      while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
      return line;
    };
    std::string line = next_line();
    // "Demo-Praxis ID: Kopplungs-PIN NNNNNN (…)"
    if (demo) {
      std::string demo_line = next_line();
      if (auto at = demo_line.find("Kopplungs-PIN "); at != std::string::npos) pin = demo_line.substr(at + 14, 6);
    }
    close(out[0]);
    auto at = line.find("http");
    if (at == std::string::npos) {
      std::fprintf(stderr, "backend did not start\n");
      std::exit(1);
    }
    base = line.substr(at);
  }
  ~PracticeBackendProcess() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  PracticeBackendProcess(const PracticeBackendProcess&) = delete;
  PracticeBackendProcess& operator=(const PracticeBackendProcess&) = delete;
};

}  // namespace vx::bench
