// callPvsApi against the reference practice backend on loopback: latency of one call (the poll
// every 3.5 s and the heartbeat are such calls) and throughput with several calls under way.
// Plain main printing figures.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/detached.hpp>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/practice_backend_process.h"
#include "core/cloud/pvs_api.h"
#include "core/runtime/core_runtime.h"
#include "bench/practice_backend_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using vx::core::PvsApiResponse;

using Backend = vx::bench::PracticeBackendProcess;

// Turns a clock duration into fractional milliseconds.
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The samples are taken by value, so sorting leaves the caller's vector alone. p50 is index n/2
// and p99 is index n*99/100. With 500 samples those are 250 and 495.
void report(const char* what, std::vector<Clock::duration> samples) {
  std::sort(samples.begin(), samples.end());
  Clock::duration total{};
  for (auto s : samples) total += s;
  std::printf("%-44s n=%zu mean=%.3f ms p50=%.3f ms p99=%.3f ms\n", what, samples.size(), ms(total) / samples.size(),
              ms(samples[samples.size() / 2]), ms(samples[samples.size() * 99 / 100]));
}

// Each call is awaited before the next starts, so every sample is one call's own latency. A failed
// call prints the response data and ends the program with exit code 1.
asio::awaitable<void> sequential(vx::core::PvsApiClient& api, std::string endpoint, vx::core::PvsRequestOptions options,
                                 int count, std::vector<Clock::duration>& samples) {
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    PvsApiResponse r = co_await api.callPvsApi(endpoint, options);
    samples.push_back(Clock::now() - start);
    if (!r.ok) {
      std::fprintf(stderr, "call failed: %s\n", r.data.dump().c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main() {
  // The process id in the name keeps concurrent runs from sharing a database directory.
  auto dir = std::filesystem::temp_directory_path() / ("pvs_api_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  {
    Backend backend((dir / "b.sqlite").string());
    vx::core::CoreRuntime runtime;
    vx::core::HttpClient http;
    vx::core::PvsApiClient api(http, backend.base);
    runtime.start();

    // Creates a practice. Its practiceId keys every later call.
    auto practice = runtime.run_blocking(api.callPvsApi("/admin/practices", {"POST", nlohmann::json::object(), {}}));
    std::string practiceId = practice.data["practiceId"];
    nlohmann::json beat = {{"practiceId", practiceId}, {"deviceId", "bench"}, {"status", "online"},
                           {"bridgeVersion", "2.6.0"}, {"capabilities", {"sections-v2", "abbr-v2"}}};
    for (int i = 0; i < 20; ++i)  // a few completed sessions in the list, as a busy practice has
      runtime.run_blocking(api.callPvsApi("/admin/sessions/s" + std::to_string(i) + "/complete",
                                          {"POST", nlohmann::json{{"practiceId", practiceId}, {"payload", {{"treatment", {{"findings", {"o.B."}}}}}}}, {}}));

    std::vector<Clock::duration> poll, heartbeat;
    runtime.run_blocking(sequential(api, "/api/pvs/session?practiceId=" + practiceId, {}, 500, poll));
    runtime.run_blocking(sequential(api, "/api/pvs/heartbeat", {"POST", beat, {}}, 500, heartbeat));
    report("GET session list (20 completed), one at a time", poll);
    report("POST heartbeat, one at a time", heartbeat);

    // Eight pollers at once through the one client (two transfer threads).
    std::vector<std::vector<Clock::duration>> lanes(8);
    auto start = Clock::now();
    // The pollers run on runtime.context(), not on this thread. This thread therefore checks the
    // count of finished pollers every 2 ms.
    std::atomic<int> done{0};
    const std::string list = "/api/pvs/session?practiceId=" + practiceId;
    auto poller = [&](std::vector<Clock::duration>& lane) -> asio::awaitable<void> {
      // Arguments built outside the co_await: GCC 12 frees braced temporaries there twice.
      vx::core::PvsRequestOptions get;
      co_await sequential(api, list, get, 100, lane);
      ++done;
    };
    for (auto& lane : lanes) asio::co_spawn(runtime.context(), poller(lane), asio::detached);
    while (done < static_cast<int>(lanes.size())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto elapsed = Clock::now() - start;
    // 800 is 8 lanes × 100 calls. For example, 400 ms elapsed gives 2000 calls/s.
    std::printf("%-44s %.0f calls/s\n", "GET session list, 8 under way", 800.0 / (ms(elapsed) / 1000.0));
  }
  // Runs after the block, once nothing has the database open.
  std::filesystem::remove_all(dir);
  return 0;
}
