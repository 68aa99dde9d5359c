// Many PVS write every record under one fixed file name. With the real headless bridge (inotify,
// the host's file commands, the reference practice backend behind a fault proxy): a record written
// under the name while the session of the one before is still being saved is imported too, not
// deleted unread; and the next record under the name shortly after an import is imported at once,
// not left lying until the bridge starts again.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>

#include "tests/support/bridge_environment.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// How a PVS hands over a record: written under a temporary name, then renamed onto the fixed name.
void hand_over(const fs::path& file, const std::string& patientId) {
  const fs::path temporary = file.parent_path() / "PVSVELA.TMP";
  write_file(temporary, patient_file(patientId));
  fs::rename(temporary, file);
}

class ReusedGdtNameTest : public ::testing::Test {
 protected:
  std::multiset<std::string> patients() {
    std::multiset<std::string> ids;
    for (const Json& session : env.sessions()) ids.insert(env.patient_of(session));
    return ids;
  }
  bool inbound_empty() { return fs::is_empty(env.in()); }

  BridgeEnvironment env;
  const fs::path file = env.in() / "PVSVELA.GDT";
};

TEST_F(ReusedGdtNameTest, ARecordWrittenWhileTheSaveBeforeIsSlowIsImportedToo) {
  // Every session upload is held 3 s before the backend gets it.
  FaultProxy proxy(env.backend.base(), [](const ProxiedRequest& request) {
    if (request.method == "POST" && request.path == "/api/pvs/session")
      return ProxyFault{ProxyFault::stall_then_forward, 0, 3s};
    return ProxyFault{};
  });
  env.use_api(proxy.base());
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));

  hand_over(file, "820001");
  std::this_thread::sleep_for(1600ms);  // A's upload is held now
  hand_over(file, "820002");

  ASSERT_TRUE(wait_until(
      *bridge, [&] { return patients().size() >= 2 && inbound_empty(); }, 30s))
      << "sessions: " << patients().size() << ", inbound directory empty: " << inbound_empty();
  EXPECT_TRUE(bridge->wait_for("liegt inzwischen ein neuer Datensatz", 0, 1s));
  ASSERT_TRUE(wait_quiet(*bridge, 4s, 30s, [&] { return proxy.idle(); }));
  EXPECT_EQ(patients(), (std::multiset<std::string>{"820001", "820002"}));
  EXPECT_TRUE(inbound_empty()) << "nothing left, not even under a private name";
  EXPECT_EQ(bridge->stop(), 0);
}

TEST_F(ReusedGdtNameTest, TheNextRecordUnderTheNameWithinSecondsIsImportedAtOnce) {
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));

  hand_over(file, "830001");
  ASSERT_TRUE(wait_until(
      *bridge, [&] { return patients().size() == 1 && !fs::exists(file); }, 20s));
  std::this_thread::sleep_for(1s);
  hand_over(file, "830002");
  auto written = std::chrono::steady_clock::now();

  ASSERT_TRUE(wait_until(
      *bridge, [&] { return patients().size() == 2 && !fs::exists(file); }, 10s))
      << "the second record is still lying in the inbound directory";
  EXPECT_LT(std::chrono::steady_clock::now() - written, 5s);
  ASSERT_TRUE(wait_quiet(*bridge, 4s, 20s));
  EXPECT_EQ(patients(), (std::multiset<std::string>{"830001", "830002"}));
  EXPECT_TRUE(inbound_empty());
  EXPECT_EQ(bridge->stop(), 0);
}

}  // namespace
}  // namespace vx::test
