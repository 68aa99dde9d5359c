// The running headless bridge with the session's gnome-keyring locked through the Secret Service
// API (a desktop whose keyring was not unlocked at login, a screen lock that locks it): an item
// that is there but locked is no missing key, and a sign-in that cannot be kept says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "tests/support/bridge_environment.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/keyring_lock.h"
#include "tests/support/process.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

constexpr const char* kLockedText = "Der Schlüsselbund ist gesperrt";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

std::string all_lines(BridgeRun& bridge) {
  std::string text;
  for (const auto& line : bridge.lines()) text += line + "\n";
  return text;
}

// Every CreateItem call that reaches the Secret Service while it runs.
class CreateItemMonitor {
 public:
  CreateItemMonitor()
      : process_({"dbus-monitor", "--session",
                  "type='method_call',interface='org.freedesktop.Secret.Collection',member='CreateItem'"}) {
    // Its own NameAcquired signal comes once it listens.
    ready_ = process_.next_line(10s).has_value();
  }
  bool ready() const { return ready_; }
  // The calls seen; ends the monitor.
  int calls() {
    process_.send_signal(SIGTERM);
    int calls = 0;
    while (auto line = process_.next_line(2s))
      if (line->find("member=CreateItem") != std::string::npos) ++calls;
    return calls;
  }

 private:
  RunningProcess process_;
  bool ready_ = false;
};

TEST(LockedKeyring, AnImportWaitsForTheUnlockAndSealsUnderTheKeyOfThePairing) {
  BridgeEnvironment env;
  auto bridge = env.start_bridge();
  ASSERT_TRUE(env.pair());
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv auf")) << all_lines(*bridge);
  const std::string userId = trimmed(run_bridge({"config", "get", "pvs_userId"}).out);
  ASSERT_FALSE(userId.empty());
  const std::string keyName = "ksa_practice_key_" + userId;
  const auto keyItems = LockedKeyring::items_named(keyName);
  ASSERT_EQ(keyItems.size(), 1u) << "the pairing stored the key";

  const fs::path file = env.in() / "patient.gdt";
  {
    LockedKeyring locked;
    CreateItemMonitor monitor;
    ASSERT_TRUE(monitor.ready());
    const std::size_t from = bridge->lines().size();
    write_file(env.in() / "patient.tmp", patient_file("4711"));
    fs::rename(env.in() / "patient.tmp", file);

    auto failed = bridge->wait_for("Fehler bei GDT-Importübertragung: ", from);
    ASSERT_TRUE(failed) << all_lines(*bridge);
    EXPECT_THAT(bridge->lines()[*failed],
                HasSubstr(std::string("error: Fehler bei GDT-Importübertragung: ") + kLockedText));
    EXPECT_THAT(bridge->lines()[*failed], HasSubstr("entsperren"));
    EXPECT_TRUE(fs::exists(file)) << "the record must wait for the unlock";
    EXPECT_TRUE(env.sessions().empty());
    EXPECT_EQ(LockedKeyring::items_named(keyName), keyItems) << "no second key item";
    EXPECT_EQ(monitor.calls(), 0) << "the bridge tried to store a new key";
    locked.unlock();
  }

  // Unlocked: the record goes out sealed under the key of the pairing, the one the cloud has
  // (here on request; the watcher itself tries again a minute after the failure).
  ProcessResult imported = run_bridge({"import", file.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  auto sessions = env.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(env.patient_of(sessions[0]), "4711") << "sealed under another key than the pairing's";
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(LockedKeyring::items_named(keyName), keyItems);
  EXPECT_EQ(bridge->stop(), 0);
}

// A sign-in whose refresh token the locked keyring does not take holds until the bridge ends:
// the operator reads so in the activity log and from the command.
TEST(LockedKeyring, ASignInThatCannotBeKeptSaysSoInTheLogAndOnTheCommandLine) {
  VX_REQUIRE_FIRESTORE_EMULATOR();
  EmulatorSuite& emulators = sharedEmulators();
  BridgeEnvironment env;
  for (const auto& [name, value] : emulators.environment()) env.set_env(name, value);
  auto bridge = env.start_bridge();
  const std::string email = "gesperrt-" + env.practiceId + "@example.org";
  emulators.createUser(email, "geheim-123456");

  LockedKeyring locked;
  ProcessOptions with_password;
  with_password.stdin_data = "geheim-123456\n";
  ProcessResult signin = run_bridge({"signin", email}, with_password);
  EXPECT_EQ(signin.exit_code, 0) << signin.err;
  EXPECT_THAT(signin.out, HasSubstr("Angemeldet als " + email + ".\n"));
  EXPECT_THAT(signin.out,
              HasSubstr(std::string("Hinweis: Die Anmeldung gilt nur bis zum Beenden der Bridge: ") + kLockedText));
  auto warned = bridge->wait_for("warning: Die Anmeldung gilt nur bis zum Beenden der Bridge: ");
  ASSERT_TRUE(warned) << all_lines(*bridge);
  EXPECT_THAT(bridge->lines()[*warned], HasSubstr(kLockedText));
  EXPECT_TRUE(bridge->wait_for("Erfolgreich eingeloggt als: " + email));
  EXPECT_THAT(all_lines(*bridge) + signin.out + signin.err, Not(HasSubstr("geheim-123456")));
  locked.unlock();
  EXPECT_EQ(bridge->stop(), 0);
}

}  // namespace
}  // namespace vx::test
