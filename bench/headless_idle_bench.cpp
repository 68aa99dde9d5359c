// The headless bridge at rest: paired with the reference backend's demo practice, watching an
// empty inbound directory, polling the backend every 3.5 s and sending its heartbeat, with no
// record to import and no session to export. Samples its resident memory and CPU time once a
// second for the given duration (after 5 s of warm-up) and reports the resident memory at the
// end, the highest seen, the CPU share over the whole interval, and whether GTK or WebKit is
// mapped. Targets: ≤ 20 MB after 10 minutes, CPU ≤ 0.2 %.
//
//   headless_idle_bench [SECONDS] [BRIDGE]   (default 60; 600 for the ten-minute figure)
//
// BRIDGE: another build of velantrix-bridge to measure instead of this tree's (an earlier one,
// for a before/after figure).
//
// Needs a Secret Service for the practice key: without a D-Bus session it runs itself again
// under scripts/with-session.sh (private bus, unlocked keyring, scratch HOME).

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/practice_backend_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

// utime + stime of the process, in clock ticks.
long long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) {
      stime = std::stoll(field);
      break;
    }
  }
  return utime + stime;
}

bool maps_web_engine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(in, line);)
    if (line.find("libgtk-3") != std::string::npos || line.find("libwebkit2gtk") != std::string::npos) return true;
  return false;
}

int run(const std::vector<std::string>& args, bool quiet = true) {
  pid_t pid = fork();
  if (pid == 0) {
    if (quiet) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: headless_idle_bench [SECONDS] [BRIDGE]\n");
    return 2;
  }
  const std::string exe = argc > 2 ? argv[2] : VX_BRIDGE_EXE;
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const std::string wrapper = std::string(VX_SOURCE_DIR) + "/scripts/with-session.sh";
    execl(wrapper.c_str(), wrapper.c_str(), argv[0], std::to_string(seconds).c_str(), exe.c_str(),
          static_cast<char*>(nullptr));
    std::perror("with-session.sh");
    return 1;
  }

  fs::path dir = fs::temp_directory_path() / ("vx-idle-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "config");
  setenv("VELANTRIX_CONFIG_DIR", (dir / "config").c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("DISPLAY");
  {
    vx::bench::PracticeBackendProcess backend((dir / "backend.sqlite").string(), true);
    setenv("VELANTRIX_API_URL", backend.base.c_str(), 1);
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()).c_str(), 1);

    pid_t bridge = fork();
    if (bridge == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(exe.c_str(), exe.c_str(), "--headless", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Paired through the control channel once it answers.
    for (int i = 0; i < 100 && run({exe, "status"}) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bool paired = run({exe, "pair", backend.pin}) == 0;
    if (!paired) {
      std::fprintf(stderr, "the bridge could not be paired\n");
      kill(bridge, SIGTERM);
      waitpid(bridge, nullptr, 0);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));

    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    const long long ticks_start = cpu_ticks(bridge);
    const auto start = Clock::now();
    long rss_start = status_kib(bridge, "VmRSS"), rss_max = rss_start, rss_end = rss_start;
    std::printf("%s --headless idle, paired, %d s: RSS at start %.1f MB\n", exe.c_str(), seconds, rss_start / 1024.0);
    for (int s = 1; s <= seconds; ++s) {
      std::this_thread::sleep_until(start + std::chrono::seconds(s));
      rss_end = status_kib(bridge, "VmRSS");
      rss_max = std::max(rss_max, rss_end);
      if (s % 60 == 0 || s == seconds)
        std::printf("  %4d s: RSS %.1f MB, CPU so far %.3f %%\n", s, rss_end / 1024.0,
                    100.0 * double(cpu_ticks(bridge) - ticks_start) / double(ticks_per_second) / s);
      std::fflush(stdout);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu_percent = 100.0 * double(cpu_ticks(bridge) - ticks_start) / double(ticks_per_second) / elapsed;
    std::printf("result: RSS at end %.1f MB (target <= 20), highest %.1f MB, peak (VmHWM) %.1f MB, CPU %.3f %% "
                "(target <= 0.2), GTK/WebKit mapped: %s\n",
                rss_end / 1024.0, rss_max / 1024.0, status_kib(bridge, "VmHWM") / 1024.0, cpu_percent,
                maps_web_engine(bridge) ? "yes" : "no");
    kill(bridge, SIGTERM);
    waitpid(bridge, nullptr, 0);
  }
  fs::remove_all(dir);
  return 0;
}
