// What the measurements against the hosted-service emulators share: a child process read line by
// line, the Firestore emulator started through scripts/emulators.sh, arrival times per change,
// the emulator's administrator token and the latency figures.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/cloud/id_token_provider.h"

namespace vx::bench {

using namespace vx::core;

inline double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A child whose stdout is read line by line; ended with SIGTERM.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~Child() {
    terminate();
    fclose(out_);
  }
  // Ends the child; its output then reaches its end.
  void terminate() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }
  std::optional<std::string> line() {
    char buffer[4096];
    if (!fgets(buffer, sizeof buffer, out_)) return std::nullopt;
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// Arrival times of change number n, per listener.
class Arrivals {
 public:
  void add(int n, double at) {
    std::lock_guard lock(mutex_);
    times_.emplace(n, at);
    changed_.notify_all();
  }
  std::optional<double> wait(int n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return times_.contains(n); })) return std::nullopt;
    return times_[n];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<int, double> times_;
};

// The emulator's administrator token: the benchmark measures the client, not the sign-in.
class OwnerToken final : public IdTokenProvider {
 public:
  asio::awaitable<IdTokenResult> idToken(bool) override { co_return IdTokenResult::success("owner"); }
};

struct Figures {
  double p50, p95, min, max;
};

inline Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
  return {at(0.50), at(0.95), values.front(), values.back()};
}

inline void print(const char* what, const Figures& f) {
  std::printf("%-40s p50 %7.2f ms   p95 %7.2f ms   min %7.2f   max %7.2f\n", what, f.p50, f.p95, f.min, f.max);
}

// The Firestore emulator alone on a free port (its tools under `work`), stopped with the object.
class FirestoreEmulator {
 public:
  FirestoreEmulator(const std::filesystem::path& work, const std::string& project)
      : process_({VX_SOURCE_DIR "/scripts/emulators.sh", "start", "--only", "firestore", "--project", project,
                  "--tools-dir", (work / "emulator-tools").string()}) {
    while (auto line = process_.line()) {
      if (line->starts_with("FIRESTORE_EMULATOR_HOST=")) host_ = line->substr(24);
      if (line->starts_with("EMULATORS FAILED")) {
        failure_ = *line;
        return;
      }
      if (*line == "EMULATORS READY") {
        ready_ = true;
        return;
      }
    }
    failure_ = "the Firestore emulator did not start";
  }
  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }
  const std::string& host() const { return host_; }  // "127.0.0.1:port"

 private:
  Child process_;
  std::string host_;
  std::string failure_;
  bool ready_ = false;
};

}  // namespace vx::bench
