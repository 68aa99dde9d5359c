// Live-query latency of the document store client against the Firestore emulator: the time from
// a document write (REST, as the cloud product writes) to the snapshot callback, over 200
// changes, next to a Node listener on the web client (npm firebase 12.19.0) that watches the same
// query in the same run; and the time of a create (Commit) through the client.
// Plain main printing figures.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/cloud/grpc_document_store.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"

using namespace vx::core;
using namespace std::chrono_literals;

namespace {

constexpr int kChanges = 200;
constexpr int kCreates = 50;
constexpr const char* kProject = "demo-bridge";
constexpr const char* kFirebaseVersion = "12.19.0";

double epoch_ms() {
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
  asio::awaitable<IdTokenResult> idToken(bool) override { co_return IdTokenResult{CloudStatus::success(), "owner"}; }
};

struct Figures {
  double p50, p95, min, max;
};

Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  auto at = [&](double q) { return values[std::min(values.size() - 1, static_cast<size_t>(q * values.size()))]; };
  return {at(0.50), at(0.95), values.front(), values.back()};
}

void print(const char* what, const Figures& f) {
  std::printf("%-40s p50 %7.2f ms   p95 %7.2f ms   min %7.2f   max %7.2f\n", what, f.p50, f.p95, f.min, f.max);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path work = VX_BENCH_WORK_DIR;
  fs::create_directories(work / "node-peer");

  // The Node peer's client library, pinned, under the build tree.
  fs::path peer = work / "node-peer";
  if (!fs::exists(peer / "node_modules/firebase/package.json")) {
    std::string command = "cd '" + peer.string() + "' && echo '{\"private\":true}' > package.json && npm install " +
                          "--no-audit --no-fund --omit=optional --loglevel=error firebase@" + kFirebaseVersion + " >&2";
    if (std::system(command.c_str()) != 0) {
      std::cerr << "npm could not install firebase@" << kFirebaseVersion << "\n";
      return 1;
    }
  }
  fs::copy_file(fs::path(VX_SOURCE_DIR) / "bench/firestore_listen_peer.mjs", peer / "firestore_listen_peer.mjs",
                fs::copy_options::overwrite_existing);

  Child emulators({VX_SOURCE_DIR "/scripts/emulators.sh", "start", "--only", "firestore", "--project", kProject,
                   "--tools-dir", (work / "emulator-tools").string()});
  std::string host;
  for (;;) {
    auto line = emulators.line();
    if (!line) {
      std::cerr << "the Firestore emulator did not start\n";
      return 1;
    }
    if (line->starts_with("FIRESTORE_EMULATOR_HOST=")) host = line->substr(24);
    if (line->starts_with("EMULATORS FAILED")) {
      std::cerr << *line << "\n";
      return 1;
    }
    if (*line == "EMULATORS READY") break;
  }

  HttpClient http;
  const std::string collection = "practices/bench/pvsSessions";
  const std::string base = "http://" + host + "/v1/projects/" + kProject + "/databases/(default)/documents/";
  auto restWrite = [&](const std::string& id, int n) {
    HttpRequest request{"PATCH", base + collection + "/" + id,
                        {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}},
                        R"({"fields":{"status":{"stringValue":"completed"},"n":{"integerValue":")" +
                            std::to_string(n) + R"("}}})"};
    auto result = http.perform(request);
    if (!result.response || result.response->status != 200) throw std::runtime_error("REST write failed");
  };
  restWrite("doc", -1);

  // The bridge's client.
  CoreRuntime runtime;
  runtime.start();
  OwnerToken token;
  CloudConfig config;
  config.projectId = kProject;
  config.firestoreEmulatorHost = host;
  GrpcDocumentStore store(config, token, runtime.executor());
  Arrivals ours;
  std::unique_ptr<CloudSubscription> subscription;
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    subscription = store.listen(
        collection, "status", "completed",
        [&ours](const QuerySnapshot& snapshot) {
          double now = epoch_ms();
          for (const auto& change : snapshot.changes) ours.add(change.data.value("n", -2), now);
        },
        [](const std::string& message) { std::cerr << "listen error: " << message << "\n"; });
    co_return;
  }());
  if (!ours.wait(-1, 30s)) {
    std::cerr << "no first snapshot from the bridge's client\n";
    return 1;
  }

  // The web client in Node.
  Child node({"node", "firestore_listen_peer.mjs", host, kProject}, peer.string());
  if (node.line() != "READY") {
    std::cerr << "the Node peer did not start\n";
    return 1;
  }
  Arrivals theirs;
  std::thread reader([&] {
    while (auto line = node.line()) {
      std::istringstream fields(*line);
      std::string type, id;
      int n = 0;
      double at = 0;
      if (fields >> type >> id >> n >> at) theirs.add(n, at);
    }
  });

  std::vector<double> bridgeLatency, nodeLatency;
  for (int n = 0; n < kChanges; ++n) {
    double start = epoch_ms();
    restWrite("doc", n);
    auto a = ours.wait(n, 10s);
    auto b = theirs.wait(n, 10s);
    if (!a || !b) {
      std::cerr << "change " << n << " did not arrive at " << (a ? "the Node peer" : "the bridge's client") << "\n";
      return 1;
    }
    bridgeLatency.push_back(*a - start);
    nodeLatency.push_back(*b - start);
  }

  std::vector<double> createTimes;
  for (int i = 0; i < kCreates; ++i) {
    nlohmann::ordered_json fields = {{"sessionId", "s" + std::to_string(i)},
                                     {"deviceId", "desktop-bridge-app"},
                                     {"status", "pending"},
                                     {"createdAt", "2024-05-02T08:00:00.000Z"},
                                     {"updatedAt", "2024-05-02T08:00:00.000Z"},
                                     {"encryptedSessionData", std::string(2000, 'x')}};
    auto started = std::chrono::steady_clock::now();
    auto status = runtime.run_blocking(store.setDocument(collection + "/create-" + std::to_string(i), fields));
    createTimes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!status.ok) {
      std::cerr << "create failed: " << status.message << "\n";
      return 1;
    }
  }

  auto ourFigures = figures(bridgeLatency);
  auto nodeFigures = figures(nodeLatency);
  std::printf("Firestore emulator %s, %d changes of one matching document (REST write -> snapshot callback)\n",
              host.c_str(), kChanges);
  print("bridge client (C++, gRPC)", ourFigures);
  print("web client in Node (firebase 12.19.0)", nodeFigures);
  std::printf("ratio of p50 (bridge / Node): %.2f; bridge p50 beyond Node's: %+.2f ms\n", ourFigures.p50 / nodeFigures.p50,
              ourFigures.p50 - nodeFigures.p50);
  print("create (Commit, 2 KB record)", figures(createTimes));

  subscription.reset();
  runtime.stop();
  node.terminate();
  reader.join();
  return 0;
}
