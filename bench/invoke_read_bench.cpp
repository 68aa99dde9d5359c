// One-shot command line: `velantrix-bridge invoke read_gdt_file {"path":…,"encoding":"IBM850"}`
// on the sample 6301 record, against the floor, a C program that only opens, reads and prints
// the same file. Both are started the same way (fork, exec, stdout to a pipe that is drained,
// wait4), alternately, in the same run. Reports the wall time from fork to the end of the child
// and its peak resident memory (ru_maxrss). Targets: ≤ 10 ms, ≤ 15 MB.
//
//   invoke_read_bench [RUNS] [OTHER_BRIDGE...]   (default 100)
//
// OTHER_BRIDGE: further builds of velantrix-bridge (an earlier one, for a before/after figure),
// run the same way and in turn with the others.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double wall_ms;
  long maxrss_kib;
};

Sample run_once(const std::vector<std::string>& args) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[65536];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto end = Clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", args[0].c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double, std::milli>(end - start).count(), usage.ru_maxrss};
}

void report(const char* name, std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(), [](auto& a, auto& b) { return a.wall_ms < b.wall_ms; });
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<size_t>(q * samples.size()))]; };
  long rss = 0;
  for (const auto& s : samples) rss = std::max(rss, s.maxrss_kib);
  std::printf("%-60s wall min %.2f ms, median %.2f ms, p90 %.2f ms; peak RSS %.1f MB\n", name, samples.front().wall_ms,
              at(0.5).wall_ms, at(0.9).wall_ms, rss / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
  if (runs <= 0) return 2;
  const std::string file = std::string(VX_SOURCE_DIR) + "/samples/patient_6301_ibm850.gdt";
  const std::string args = "{\"path\":\"" + file + "\",\"encoding\":\"IBM850\"}";
  struct Candidate {
    std::string name;
    std::vector<std::string> command;
    std::vector<Sample> samples;
  };
  std::vector<Candidate> candidates = {{"velantrix-bridge invoke read_gdt_file", {VX_BRIDGE_EXE, "invoke", "read_gdt_file", args}, {}}};
  for (int i = 2; i < argc; ++i)
    candidates.push_back({std::string(argv[i]) + " invoke read_gdt_file", {argv[i], "invoke", "read_gdt_file", args}, {}});
  candidates.push_back({"floor: C program open + read + write", {VX_READ_FILE_FLOOR_EXE, file}, {}});
  // Warm the page cache and the dynamic loader's caches for all.
  for (auto& candidate : candidates) run_once(candidate.command);
  for (int i = 0; i < runs; ++i)
    for (auto& candidate : candidates) candidate.samples.push_back(run_once(candidate.command));
  std::printf("%d runs each, alternating (targets: <= 10 ms, <= 15 MB)\n", runs);
  for (auto& candidate : candidates) report(candidate.name.c_str(), std::move(candidate.samples));
  return 0;
}
