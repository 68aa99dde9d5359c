// The outbound road through the live query, against the Firestore emulator: from a session
// written as completed into the document store (as the cloud product completes a report) to its
// result file in the export directory, over 100 sessions, with the session feed, the export
// pipeline and the real host commands of the bridge, and the poller set so far out that only the
// live query can deliver. In the same run a plain listener on the same query, on a connection of
// its own, gives the emulator's own delivery time, so the bridge's share ("beyond the emulator")
// is the file's time minus the plain listener's, per session.
// Plain main printing figures.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench/emulator_bench_support.h"
#include "core/app/memory_storage.h"
#include "core/cloud/grpc/grpc_document_store.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/clock.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"
#include "core/sync/session_feed.h"
#include "host/app/host_ports.h"

using namespace vx::core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 100;
constexpr const char* kProject = "demo-bridge";
constexpr const char* kPracticeKey = "bench-practice-key-5a9e";
const std::string kCollection = "practices/bench/pvsSessions";

// The session of number n: one section whose code carries n, so its file names it.
nlohmann::ordered_json completedSession(int n) {
  const std::string id = "live-" + std::to_string(n);
  const nlohmann::json payload = {
      {"patient", {{"id", "4711"}, {"lastName", "Muster"}, {"firstName", "Erika"}, {"dateOfBirth", "12031965"}}},
      {"treatment", {{"sections", {{{"code", "N" + std::to_string(n)}}}}}}};
  const auto now = system_clock().now();
  return {{"sessionId", id},
          {"deviceId", "velantrix-cloud"},
          {"status", "completed"},
          {"createdAt", format_iso_utc(now)},
          {"updatedAt", format_iso_utc(now)},
          {"encryptedSessionData", encryptPvsData(payload.dump(), kPracticeKey)},
          {"exportTimestamp", std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()}};
}

// Arrival of each finished result file (renamed into place or closed after writing), by the n in
// its section code.
class FileArrivals {
 public:
  explicit FileArrivals(const fs::path& dir) : fd_(inotify_init1(IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
    reader_ = std::thread([this] { read(); });
  }
  ~FileArrivals() {
    stop_ = true;
    reader_.join();
    close(fd_);
  }
  vx::bench::Arrivals& arrivals() { return arrivals_; }

 private:
  void read() {
    alignas(inotify_event) char buffer[16384];
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;  // looks at stop_ ten times a second
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) return;
      const double now = vx::bench::epoch_ms();
      for (char* p = buffer; p < buffer + length;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        std::string name = event->len ? event->name : "";
        auto code = name.rfind("_N");
        if (name.ends_with(".gdt") && code != std::string::npos)
          arrivals_.add(std::stoi(name.substr(code + 2, name.size() - 4 - code - 2)), now);
        p += sizeof(inotify_event) + event->len;
      }
    }
  }
  int fd_;
  std::atomic<bool> stop_{false};
  vx::bench::Arrivals arrivals_;
  std::thread reader_;
};

}  // namespace

int main() {
  const fs::path work = VX_BENCH_WORK_DIR;
  const fs::path outDir = work / ("live-export-" + std::to_string(getpid()));
  fs::create_directories(outDir);
  vx::bench::FirestoreEmulator emulator(work, kProject);
  if (!emulator.ready()) {
    std::cerr << emulator.failure() << "\n";
    return 1;
  }
  CloudConfig config;
  config.projectId = kProject;
  config.firestoreEmulatorHost = emulator.host();
  vx::bench::OwnerToken token;

  // The cloud's side, on a thread of its own: the writer and the plain listener.
  CoreRuntime cloud;
  cloud.start();
  GrpcDocumentStore writer(config, token, cloud.executor());
  GrpcDocumentStore plainStore(config, token, cloud.executor());
  vx::bench::Arrivals plain;
  Subscription plainListener;
  cloud.run_blocking([&]() -> asio::awaitable<void> {
    plainListener = plainStore.listen(
        kCollection, "status", "completed",
        [&plain](const QuerySnapshot& snapshot) {
          const double now = vx::bench::epoch_ms();
          for (const auto& change : snapshot.changes)
            if (change.kind == DocumentChange::Kind::added && change.id.starts_with("live-"))
              plain.add(std::stoi(change.id.substr(5)), now);
        },
        [](const std::string& message) { std::cerr << "plain listener: " << message << "\n"; });
    co_return;
  }());

  // The bridge's side: the session feed on its core thread with the real host commands.
  CoreRuntime core;
  core.start();
  auto host = std::make_unique<vx::host::HostPorts>(core.executor());
  GrpcDocumentStore documents(config, token, core.executor());
  HttpClient http;
  PvsApiClient api(http, "http://127.0.0.1:9");  // never reached: the poller's first request is an hour away
  MemoryStorage storage;
  SessionExportState state(&storage, system_clock());
  SessionFeedServices services{
      .host = host->ports(),
      .api = api,
      .documents = &documents,
      .practiceKey = [](std::string) -> asio::awaitable<std::string> { co_return kPracticeKey; },
      .state = state,
      .clock = system_clock(),
      .pollInterval = std::chrono::hours(1),
  };
  SessionFeedOptions options;
  options.isPaired = true;
  options.practiceId = "bench";
  options.userId = "bench-user";
  options.user = CloudUser{"bench-user", std::nullopt};
  options.gdtOutDir = outDir.string();
  options.gdtEncoding = "IBM850";
  std::atomic<int> synced{0};
  options.addLog = [&synced](std::string text, LogLevel level) {
    if (level == LogLevel::success && text.ends_with(" in Cloud erfolgreich synchronisiert.")) ++synced;
    if (level == LogLevel::error) std::cerr << "feed: " << text << "\n";
  };
  std::unique_ptr<SessionFeed> feed;
  core.run_blocking([&]() -> asio::awaitable<void> {
    feed = std::make_unique<SessionFeed>(core.executor(), services);
    feed->start(options);
    co_return;
  }());
  std::this_thread::sleep_for(1s);  // both listeners have their first (empty) snapshot

  FileArrivals files(outDir);
  std::vector<double> toFile, toPlain, beyond;
  for (int n = 0; n < kSessions; ++n) {
    const double start = vx::bench::epoch_ms();
    auto written = cloud.run_blocking(writer.setDocument(kCollection + "/live-" + std::to_string(n), completedSession(n)));
    if (!written.ok()) {
      std::cerr << "write failed: " << written.error() << "\n";
      return 1;
    }
    auto onDisk = files.arrivals().wait(n, 10s);
    auto delivered = plain.wait(n, 10s);
    if (!onDisk || !delivered) {
      std::cerr << "session " << n << (onDisk ? " never reached the plain listener" : " never reached the disk")
                << "\n";
      return 1;
    }
    toFile.push_back(*onDisk - start);
    toPlain.push_back(*delivered - start);
    beyond.push_back(*onDisk - *delivered);
    // Let the mark and its removal from the query settle before the next change.
    for (int i = 0; i < 200 && synced.load() <= n; ++i) std::this_thread::sleep_for(5ms);
  }

  std::printf("Firestore emulator %s, %d sessions completed one after another (write -> result file on disk)\n",
              emulator.host().c_str(), kSessions);
  vx::bench::print("live query: write -> file on disk", vx::bench::figures(toFile));
  vx::bench::print("emulator: write -> plain listener", vx::bench::figures(toPlain));
  vx::bench::print("beyond the emulator (file - plain)", vx::bench::figures(beyond));
  std::printf("sessions marked synced in the document store: %d of %d\n", synced.load(), kSessions);
  std::fflush(stdout);

  core.run_blocking([&]() -> asio::awaitable<void> {
    feed.reset();
    co_return;
  }());
  std::this_thread::sleep_for(200ms);
  core.stop();
  host.reset();
  plainListener.reset();
  cloud.stop();
  fs::remove_all(outDir);
  return 0;
}
