// A burst of inbound records while the practice backend fails: a fault proxy in front of the
// reference backend refuses 30 % of the session uploads with 503 and holds 10 % past the
// bridge's time limit before it hands them on. Every record must end imported exactly once or
// still lying in the inbound directory; once the proxy heals and the files are reported again,
// every record has exactly one session. An upload that the backend stored after the bridge had
// given up on it is the known at-least-once limit of a new session id per import: it is counted
// apart, never as a duplicate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/cloud/pvs_api.h"
#include "tests/support/bridge_environment.h"
#include "tests/support/canned_http_server.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/reliability_load.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The bridge's time limit for a silent peer in this test. libcurl measures the speed over the
// last five seconds or so, so a transfer actually gives up 6 to 7 s after the limit begins; a
// stall of limit + 8 s is past it for certain.
constexpr int kTimeLimitSeconds = 2;
constexpr auto kStall = std::chrono::seconds(kTimeLimitSeconds + 8);

std::string patient_id(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "R%05d", i);
  return id;
}

struct Tally {
  int imported = 0, waiting = 0, lost = 0, doubled = 0, kept_after_import = 0, at_least_once = 0;
};

// Sessions per patient against the files still there; sessions in `late` (stored after the
// bridge gave up) are the at-least-once cases.
Tally tally(BridgeEnvironment& env, int files, const std::set<std::string>& late) {
  std::map<std::string, int> on_time, after_stall;
  for (const Json& session : env.sessions()) {
    std::string patient = env.patient_of(session);
    (late.count(session["sessionId"]) ? after_stall : on_time)[patient]++;
  }
  Tally t;
  for (int i = 0; i < files; ++i) {
    std::string id = patient_id(i);
    bool there = fs::exists(env.in() / (id + ".gdt"));
    int sessions = on_time[id];
    t.at_least_once += after_stall[id];
    if (sessions > 1) t.doubled += sessions - 1;
    if (sessions >= 1 && there) ++t.kept_after_import;
    if (sessions >= 1 && !there) ++t.imported;
    if (sessions == 0 && there) ++t.waiting;
    if (sessions == 0 && !there && after_stall[id] == 0) ++t.lost;
  }
  return t;
}

TEST(ImportFaults, EveryRecordImportedOnceOrStillThereAndOnceEachAfterHealing) {
  const int files = load(100, 1000);
  auto started = std::chrono::steady_clock::now();
  BridgeEnvironment env;
  FaultProxy proxy(env.backend.base(), random_upload_faults(20261217, 0.30, 0.10, kStall));
  env.use_api(proxy.base());
  env.set_env("VELANTRIX_HTTP_TIME_LIMIT", std::to_string(kTimeLimitSeconds));
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));

  for (int i = 0; i < files; ++i) {
    write_file(env.in() / (patient_id(i) + ".gdt"), patient_file(patient_id(i)));
    if (i % 50 == 49) bridge->drain();
  }
  ASSERT_TRUE(wait_quiet(*bridge, 8s, std::chrono::seconds(60 + files), [&] { return proxy.idle(); }))
      << "the bridge kept busy";
  proxy.wait_idle(30s);

  auto late_bodies = proxy.stored_after_stall();
  std::set<std::string> late;
  for (const auto& body : late_bodies) late.insert(Json::parse(body)["sessionId"].get<std::string>());
  auto counts = proxy.counts();
  Tally burst = tally(env, files, late);
  EXPECT_EQ(burst.lost, 0);
  EXPECT_EQ(burst.doubled, 0);
  EXPECT_EQ(burst.kept_after_import, 0) << "a record imported but left in the directory would be imported again";
  EXPECT_EQ(burst.imported + burst.waiting, files);
  EXPECT_GT(counts[ProxyFault::refuse], 0);
  EXPECT_GT(counts[ProxyFault::stall_then_forward], 0);
  EXPECT_GT(burst.waiting, 0) << "the faults left nothing to heal";

  // Healed: the files still there are reported again (a touch, as a PVS rewriting them would).
  proxy.set_policy([](const ProxiedRequest&) { return ProxyFault{}; });
  for (const auto& entry : fs::directory_iterator(env.in())) {
    ::utimensat(AT_FDCWD, entry.path().c_str(), nullptr, 0);
  }
  ASSERT_TRUE(wait_until(
      *bridge, [&] { return fs::is_empty(env.in()); }, std::chrono::seconds(60 + files / 2)))
      << "records still waiting after healing";
  ASSERT_TRUE(wait_quiet(*bridge, 5s, 60s));
  Tally healed = tally(env, files, late);
  EXPECT_EQ(healed.lost, 0);
  EXPECT_EQ(healed.doubled, 0);
  EXPECT_EQ(healed.imported, files);
  EXPECT_EQ(static_cast<int>(env.sessions().size()), files + healed.at_least_once);
  EXPECT_EQ(bridge->stop(), 0);

  report_line("import burst with faults", std::to_string(files) + " records",
              "503 " + std::to_string(counts[ProxyFault::refuse]) + ", stalled " +
                  std::to_string(counts[ProxyFault::stall_then_forward]) + " of " +
                  std::to_string(counts[ProxyFault::refuse] + counts[ProxyFault::stall_then_forward] +
                                 counts[ProxyFault::pass]) +
                  " requests",
              healed.lost, healed.doubled, 0, std::chrono::steady_clock::now() - started,
              "after the burst: " + std::to_string(burst.imported) + " imported, " + std::to_string(burst.waiting) +
                  " waiting; stored after the bridge gave up (at-least-once): " + std::to_string(late.size()) +
                  ", of which re-imported: " + std::to_string(healed.at_least_once));
}

// A proxy or portal between the bridge and the backend answers the session upload with a
// redirect to a web page, or with the page itself: neither is a save. The record stays in the
// inbound directory, the failure is logged, and once the way is clear again it is imported.
TEST(ImportFaults, ARedirectOrAWebPageIsNotASave) {
  BridgeEnvironment env;
  const std::string redirect =
      "HTTP/1.1 302 Found\r\nLocation: /down\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string page =
      http_response("200 OK", "<html><body>Wartungsarbeiten</body></html>", "text/html; charset=utf-8");
  auto answering = [page](std::string upload) {
    return [page, upload](const ProxiedRequest& request) {
      if (request.method == "POST" && request.path == "/api/pvs/session")
        return ProxyFault{ProxyFault::answer, 0, {}, upload};
      if (request.path == "/down") return ProxyFault{ProxyFault::answer, 0, {}, page};
      return ProxyFault{};
    };
  };
  FaultProxy proxy(env.backend.base(), answering(redirect));
  env.use_api(proxy.base());
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));
  const fs::path file = env.in() / "R00001.gdt";

  struct Case {
    const char* what;
    std::string upload;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"redirect", redirect, "Fehler bei GDT-Importübertragung: HTTP 302"},
      {"web page", page, std::string("Fehler bei GDT-Importübertragung: ") + core::kPvsAnswerNotJsonText},
  };
  for (const auto& c : cases) {
    proxy.set_policy(answering(c.upload));
    if (fs::exists(file))
      ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    else
      write_file(file, patient_file("R00001"));
    ASSERT_TRUE(bridge->wait_for(c.failure, bridge->lines().size())) << c.what;
    ASSERT_TRUE(wait_quiet(*bridge, 2s, 20s, [&] { return proxy.idle(); })) << c.what;
    EXPECT_TRUE(fs::exists(file)) << c.what << ": the inbound record was deleted";
    EXPECT_EQ(bridge->count("sicher verschlüsselt"), 0u) << c.what;
    EXPECT_TRUE(env.sessions().empty()) << c.what;
  }
  EXPECT_EQ(bridge->process().err().find("callPvsApi:"), std::string::npos) << bridge->process().err();

  // The way is clear again: the record that waited is imported, once.
  proxy.set_policy([](const ProxiedRequest&) { return ProxyFault{}; });
  ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
  ASSERT_TRUE(bridge->wait_for("Patientenakte (ID: ***001) sicher verschlüsselt an Velantrix übergeben."));
  ASSERT_TRUE(wait_until(
      *bridge, [&] { return !fs::exists(file); }, 20s));
  auto sessions = env.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(env.patient_of(sessions[0]), "R00001");
  EXPECT_EQ(bridge->stop(), 0);
}

}  // namespace
}  // namespace vx::test
