// Live-query latency of the document store client against the Firestore emulator: the time from
// a document write (REST, as the cloud product writes) to the snapshot callback, over 200
// changes, next to a Node listener on the web client (npm firebase 12.19.0) that watches the same
// query in the same run; and the time of a create (Commit) through the client.
// Plain main printing figures.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/emulator_bench_support.h"
#include "core/cloud/grpc/grpc_document_store.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/http_client.h"

using namespace vx::core;
using namespace std::chrono_literals;

namespace {

constexpr int kChanges = 200;
// Each create writes a new document id, create-0 through create-49, under the same collection, so
// none replaces another and none matches the listened query, whose status must be completed.
constexpr int kCreates = 50;
constexpr const char* kProject = "demo-bridge";
constexpr const char* kFirebaseVersion = "12.19.0";

}  // namespace

int main() {
  namespace fs = std::filesystem;
  fs::path work = VX_BENCH_WORK_DIR;
  fs::create_directories(work / "node-peer");

  // The Node peer's client library, pinned, under the build tree.
  fs::path peer = work / "node-peer";
  // The install runs only when the package is missing, so later runs reuse the tree under the
  // build directory; npm's output is sent to stderr so stdout carries only the figures.
  if (!fs::exists(peer / "node_modules/firebase/package.json")) {
    std::string command = "cd '" + peer.string() + "' && echo '{\"private\":true}' > package.json && npm install " +
                          "--no-audit --no-fund --omit=optional --loglevel=error firebase@" + kFirebaseVersion + " >&2";
    if (std::system(command.c_str()) != 0) {
      std::cerr << "npm could not install firebase@" << kFirebaseVersion << "\n";
      return 1;
    }
  }
  // The peer script is copied on every run, overwriting the earlier copy, so the Node side always
  // runs the script from the source tree.
  fs::copy_file(fs::path(VX_SOURCE_DIR) / "bench/firestore_listen_peer.mjs", peer / "firestore_listen_peer.mjs",
                fs::copy_options::overwrite_existing);

  vx::bench::FirestoreEmulator emulator(work, kProject);
  if (!emulator.ready()) {
    std::cerr << emulator.failure() << "\n";
    return 1;
  }
  const std::string host = emulator.host();

  HttpClient http;
  const std::string collection = "practices/bench/pvsSessions";
  const std::string base = "http://" + host + "/v1/projects/" + kProject + "/databases/(default)/documents/";
  // PATCHes one document so that it matches the query (status completed) and carries n as its
  // marker, sent as a string the way the REST API encodes integers; any answer other than HTTP 200
  // throws out of main.
  auto restWrite = [&](const std::string& id, int n) {
    HttpRequest request{"PATCH", base + collection + "/" + id,
                        {{"Authorization", "Bearer owner"}, {"Content-Type", "application/json"}},
                        R"({"fields":{"status":{"stringValue":"completed"},"n":{"integerValue":")" +
                            std::to_string(n) + R"("}}})"};
    auto result = http.perform(request);
    if (!result.response || result.response->status != 200) throw std::runtime_error("REST write failed");
  };
  // Seeds the matching document with n = -1 before any listener starts, so each listener's first
  // snapshot already holds it; the waits below use -1 to tell that a client is live.
  restWrite("doc", -1);

  // The bridge's client.
  CoreRuntime runtime;
  runtime.start();
  vx::bench::OwnerToken token;
  CloudConfig config;
  config.projectId = kProject;
  config.firestoreEmulatorHost = host;
  GrpcDocumentStore store(config, token, runtime.executor());
  vx::bench::Arrivals ours;
  Subscription subscription;
  runtime.run_blocking([&]() -> asio::awaitable<void> {
    subscription = store.listen(
        collection, "status", "completed",
        [&ours](const QuerySnapshot& snapshot) {
          double now = vx::bench::epoch_ms();
          // Every change in a snapshot is recorded under its n, or -2 if the field is missing, all
          // stamped with the one time the callback began.
          for (const auto& change : snapshot.changes) ours.add(change.data.value("n", -2), now);
        },
        [](const std::string& message) { std::cerr << "listen error: " << message << "\n"; });
    co_return;
  }());
  // Up to 30 s for the first snapshot, which covers connecting to the emulator and opening the
  // listen stream.
  if (!ours.wait(-1, 30s)) {
    std::cerr << "no first snapshot from the bridge's client\n";
    return 1;
  }

  // The web client in Node.
  vx::bench::Child node({"node", "firestore_listen_peer.mjs", host, kProject}, peer.string());
  // The peer must print READY as its first line before any change is written, or the two clients
  // would not see the same writes.
  if (node.line() != "READY") {
    std::cerr << "the Node peer did not start\n";
    return 1;
  }
  vx::bench::Arrivals theirs;
  // Each peer line is read as type, id, n and a time; the time is the one the peer stamped itself,
  // not the time this thread read it. Lines that do not parse are skipped.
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
  // Writes go one at a time, and each waits for both clients, so change n never overlaps n+1;
  // start is taken before the REST call, so both latencies include the same write round trip.
  for (int n = 0; n < kChanges; ++n) {
    double start = vx::bench::epoch_ms();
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
    // The time covers run_blocking as a whole, including the hand-off to the runtime's thread, not
    // only the Commit.
    auto started = std::chrono::steady_clock::now();
    auto status = runtime.run_blocking(store.setDocument(collection + "/create-" + std::to_string(i), fields));
    createTimes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!status.ok()) {
      std::cerr << "create failed: " << status.error() << "\n";
      return 1;
    }
  }

  auto ourFigures = vx::bench::figures(bridgeLatency);
  auto nodeFigures = vx::bench::figures(nodeLatency);
  std::printf("Firestore emulator %s, %d changes of one matching document (REST write -> snapshot callback)\n",
              host.c_str(), kChanges);
  vx::bench::print("bridge client (C++, gRPC)", ourFigures);
  vx::bench::print("web client in Node (firebase 12.19.0)", nodeFigures);
  std::printf("ratio of p50 (bridge / Node): %.2f; bridge p50 beyond Node's: %+.2f ms\n", ourFigures.p50 / nodeFigures.p50,
              ourFigures.p50 - nodeFigures.p50);
  vx::bench::print("create (Commit, 2 KB record)", vx::bench::figures(createTimes));

  // The subscription is dropped before the runtime stops. The peer is terminated before the join,
  // because the reader thread blocks in node.line() until the peer's output ends.
  subscription.reset();
  runtime.stop();
  node.terminate();
  reader.join();
  return 0;
}
