// The inbound road with the real host (inotify watcher, file commands), the watcher loop and the
// import pipeline against the reference practice backend on loopback:
//  (a) latency from a file's close to the end of its backend POST, minus the 400 ms wait the
//      pipeline must keep, over 200 files one after another;
//  (b) a burst of 1,000 files: files per second, and the cost per file beyond the waits;
//  (c) peak resident memory while one 200 MB attachment is read, sealed and handed on.
// Plain main printing figures. Hosted services are not set up (no user): sessions go to the
// backend; attachments go to a storage stand-in that pulls every byte of the streamed envelope
// and keeps none.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/practice_backend_process.h"
#include "core/cloud/pvs_api.h"
#include "core/runtime/core_runtime.h"
#include "core/sync/inbound_watcher_loop.h"
#include "host/app/host_ports.h"
#include "host/files/file_attachment_source.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vx::core::Result;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

class NoDocuments final : public vx::core::DocumentStore {
 public:
  asio::awaitable<Result<void>> setDocument(std::string, nlohmann::ordered_json) override {
    co_return Result<void>::failure(vx::core::kCloudNotConfiguredText);
  }
  asio::awaitable<Result<void>> updateDocument(std::string, nlohmann::ordered_json) override {
    co_return Result<void>::failure(vx::core::kCloudNotConfiguredText);
  }
  asio::awaitable<Result<void>> mergeDocument(std::string, nlohmann::ordered_json) override {
    co_return Result<void>::failure(vx::core::kCloudNotConfiguredText);
  }
  vx::core::Subscription listen(std::string, std::string, nlohmann::json, SnapshotCallback, ErrorCallback) override {
    return {};
  }
};

class ReadingStorage final : public vx::core::FileStorage {
 public:
  // Pulls the body on the core thread: the bench measures memory, not the core's latency.
  asio::awaitable<Result<void>> upload(std::string, std::shared_ptr<vx::core::ByteSource> body, std::string) override {
    std::vector<std::uint8_t> piece(512 * 1024);
    std::uint64_t sum = 0;
    while (std::size_t n = body->read(piece))
      for (std::size_t i = 0; i < n; ++i) sum += piece[i];
    checksum += sum;
    co_return Result<void>::success();
  }
  std::uint64_t checksum = 0;
};

std::string line(const std::string& key, const std::string& value) {
  char length[8];
  std::snprintf(length, sizeof length, "%03zu", 9 + value.size());
  return length + key + value + "\r\n";
}

std::string record(int patient, const std::string& attachment = "") {
  std::string body = line("3000", std::to_string(100000 + patient)) + line("3101", "Mueller") + line("3102", "Anna") +
                     line("3103", "01.02.1950") + line("3110", "2") + line("8402", "EKG");
  if (!attachment.empty()) body += line("6305", attachment);
  std::string head = line("8000", "6301");
  char length[8];
  std::snprintf(length, sizeof length, "%05zu", head.size() + 14 + body.size());
  return head + line("8100", length) + body;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
  ::close(fd);
}

long procStatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      long kb = 0;
      status >> kb;
      return kb;
    }
    std::getline(status, key);
  }
  return -1;
}

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the "Patientenakte … übergeben." lines (the backend POST has answered) as they come.
class Progress {
 public:
  void add(const std::string& text, vx::core::LogLevel level) {
    if (level == vx::core::LogLevel::error || level == vx::core::LogLevel::warning)
      std::fprintf(stderr, "log: %s\n", text.c_str());
    if (level != vx::core::LogLevel::success || text.rfind("Patientenakte", 0) != 0) return;
    std::lock_guard lock(mutex_);
    ++done_;
    last_ = Clock::now();
    wake_.notify_all();
  }
  // Waits until `count` imports have been filed; the moment of the last one.
  Clock::time_point waitFor(int count) {
    std::unique_lock lock(mutex_);
    if (!wake_.wait_for(lock, 300s, [&] { return done_ >= count; })) {
      std::fprintf(stderr, "only %d of %d imports arrived\n", done_, count);
      std::exit(1);
    }
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  int done_ = 0;
  Clock::time_point last_;
};

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("inbound_import_bench_" + std::to_string(getpid()));
  const fs::path inbox = dir / "in";
  fs::create_directories(inbox);
  {
    vx::bench::PracticeBackendProcess backend((dir / "b.sqlite").string());
    vx::core::CoreRuntime runtime;
    vx::host::HostPorts host(runtime.executor());
    vx::core::HttpClient http;
    vx::core::PvsApiClient api(http, backend.base);
    NoDocuments documents;
    ReadingStorage storage;
    vx::host::FileAttachmentSource attachments;
    runtime.start();

    auto practice = runtime.run_blocking(api.callPvsApi("/admin/practices", {"POST", nlohmann::json::object(), {}}));
    auto pin = runtime.run_blocking(
        api.callPvsApi("/admin/pins", {"POST", nlohmann::json{{"practiceId", practice.data["practiceId"]}}, {}}));
    auto paired =
        runtime.run_blocking(api.callPvsApi("/api/pvs/pair", {"POST", nlohmann::json{{"pin", pin.data["pin"]}}, {}}));
    const std::string practiceKey = paired.data["practiceKey"];

    Progress progress;
    vx::core::InboundWatcherState state;
    vx::core::InboundWatcherLoop loop(
        {runtime.executor(),
         {host.ports(), api, documents, storage, vx::core::system_clock(), attachments},
         [practiceKey](std::string) -> asio::awaitable<std::string> { co_return practiceKey; },
         vx::core::kDuplicateSuppression,
         nullptr},
        state);
    vx::core::UseGdtWatcherOptions options;
    options.isPaired = true;
    options.practiceId = paired.data["practiceId"];
    options.userId = paired.data["userId"];
    options.gdtInDir = inbox.string();
    options.gdtEncoding = "IBM850";
    options.receiverId = "TOMEDO";
    options.addLog = [&progress](std::string text, vx::core::LogLevel level) { progress.add(text, level); };
    std::promise<void> started;
    runtime.post([&] {
      loop.start(options);
      started.set_value();
    });
    started.get_future().wait();
    std::this_thread::sleep_for(200ms);
    int filed = 0;

    // (c) first, while the process is fresh: one 200 MB attachment.
    {
      constexpr std::size_t kSize = 200u << 20;
      const fs::path attachment = dir / "scan.bin";
      {
        std::vector<char> chunk(1 << 20);
        std::mt19937_64 random(7);
        std::ofstream out(attachment, std::ios::binary);
        for (std::size_t written = 0; written < kSize; written += chunk.size()) {
          for (auto& c : chunk) c = static_cast<char>(random());
          out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
      }
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
      long before = procStatusKb("VmRSS:");
      writeFile(inbox / "gross.gdt", record(0, attachment.string()));
      progress.waitFor(++filed);
      long peak = procStatusKb("VmHWM:");
      double mb = 1024.0;
      std::printf(
          "(c) 200 MB attachment: RSS before %.0f MB, peak %.0f MB = %.2f x the file (%.2f x counting only what the "
          "import added)\n",
          before / mb, peak / mb, peak / mb / 200.0, (peak - before) / mb / 200.0);
      fs::remove(attachment);
    }

    // (a) one file at a time.
    {
      std::vector<double> latencies;
      for (int i = 1; i <= 200; ++i) {
        writeFile(inbox / ("einzel_" + std::to_string(i) + ".gdt"), record(i));
        auto closed = Clock::now();
        auto posted = progress.waitFor(++filed);
        latencies.push_back(ms(posted - closed) - 400.0);
      }
      std::sort(latencies.begin(), latencies.end());
      std::printf(
          "(a) close to backend POST answered, minus the 400 ms wait, 200 files: p50 %.1f ms, p95 %.1f ms, max %.1f "
          "ms\n",
          latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100], latencies.back());
    }

    // (b) a burst of 1,000 files written as fast as possible.
    {
      constexpr int kBurst = 1000;
      double cpuBefore = cpuSeconds();
      auto begin = Clock::now();
      for (int i = 0; i < kBurst; ++i) writeFile(inbox / ("schub_" + std::to_string(i) + ".gdt"), record(1000 + i));
      auto written = Clock::now();
      filed += kBurst;
      auto last = progress.waitFor(filed);
      double cpu = cpuSeconds() - cpuBefore;
      double total = ms(last - begin);
      std::printf(
          "(b) burst of %d files: written in %.0f ms, all filed after %.0f ms: %.0f files/s; "
          "beyond the 400 ms wait %.2f ms per file; bridge CPU %.2f ms per file\n",
          kBurst, ms(written - begin), total, kBurst / (total / 1000.0), (total - 400.0) / kBurst,
          cpu * 1000.0 / kBurst);
    }

    auto listed = runtime.run_blocking(
        api.callPvsApi("/admin/sessions?practiceId=" + options.practiceId, {"GET", std::nullopt, {}}));
    std::printf("backend holds %zu sessions (expected %d); files left in the inbox: %zu\n",
                listed.data["sessions"].size(), filed,
                static_cast<std::size_t>(std::distance(fs::directory_iterator(inbox), fs::directory_iterator())));
    std::promise<void> stopped;
    runtime.post([&] {
      loop.stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
  }
  fs::remove_all(dir);
  return 0;
}
