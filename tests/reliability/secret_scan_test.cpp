// After a whole working day in small — pairing by PIN, a record in, its report out, the paste
// test, sign-in attempts with a password — no secret may be found where others can read it: in
// any line the bridge printed (log and diagnostics), in the settings file, in the command lines
// of the bridge's child processes (sampled from /proc while it runs, and recorded by the paste
// tools themselves), in the page's state document, or in any member of the support bundle that
// `diagnose` writes. Secrets: the practice key, the password, the PIN and its last four digits.
// The same day once more with the hosted services (the emulators) and a signed-in user, through a
// restart that resumes the stored sign-in: then also the refresh token the bridge keeps in the
// Secret Service, and any ID token (a JWT, whatever its content) may appear nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <fstream>
#include <set>
#include <thread>

#include "core/cloud/rest_auth_service.h"
#include "host/stores/credential_store.h"
#include "tests/support/bridge_environment.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/process.h"
#include "tests/support/stub_tools.h"

namespace vx::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Geh31m-Passwort!";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where `secret` occurs in `text`; a secret of digits only counts where it is not part of a
// longer run of digits (times and ids are full of digits).
bool contains_secret(const std::string& text, const std::string& secret) {
  bool digits = std::all_of(secret.begin(), secret.end(), is_digit);
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
    if (!digits) return true;
    bool before = at > 0 && is_digit(text[at - 1]);
    bool after = at + secret.size() < text.size() && is_digit(text[at + secret.size()]);
    if (!before && !after) return true;
  }
  return false;
}

// The command line of a process; empty once it is gone (reading its files then fails).
std::string cmdline_of(const std::string& pid) {
  std::string text;
  try {
    std::ifstream in("/proc/" + pid + "/cmdline", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return "";
  }
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// The command lines of the children of `pid`, collected every few milliseconds until stopped.
class ChildSampler {
 public:
  explicit ChildSampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error_)) {
              std::vector<std::string> pids;
              try {
                std::ifstream children(task.path() / "children");
                for (std::string child; children >> child;) pids.push_back(child);
              } catch (const std::exception&) {
                continue;  // the thread ended meanwhile
              }
              for (const auto& child : pids) {
                std::string line = cmdline_of(child);
                std::lock_guard lock(mutex_);
                if (!line.empty()) seen_.insert(line);
              }
            }
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~ChildSampler() {
    stop_ = true;
    thread_.join();
  }
  std::set<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::error_code error_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::thread thread_;
};

// A JSON Web Token, as the sign-in service's ID tokens (and the emulator's refresh tokens) are:
// Base64url of a JSON header, a payload, and a signature that may be empty.
bool contains_token(const std::string& text) {
  static const std::regex jwt("eyJ[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]*");
  return std::regex_search(text, jwt);
}

struct Place {
  std::string name;
  std::string text;
};

// A small working day of a paired bridge: a record in, its report out, the paste test, sign-in
// attempts with the password (from the command line and through the control channel). Returns
// every place where a secret must not be; `bridge` may be restarted by `between` (then the lines
// of both runs count).
class WorkingDay {
 public:
  WorkingDay(BridgeEnvironment& env, StubTools& tools) : env_(env), tools_(tools) {
    // The paste tools keep their own command line, and take a moment, as the real ones do.
    for (const char* tool : {"xclip", "xdotool"})
      tools.add_script(tool, std::string("/usr/bin/tr '\\0' ' ' < /proc/$$/cmdline >> '") + cmdlines().string() +
                                 "'; echo >> '" + cmdlines().string() + "'; /bin/sleep 0.2; /bin/cat > /dev/null");
  }

  std::filesystem::path cmdlines() const { return tools_.dir() / "cmdlines"; }

  void start() {
    bridge_ = env_.start_bridge();
    sampler_ = std::make_unique<ChildSampler>(bridge_->process().pid());
  }

  BridgeRun& bridge() { return *bridge_; }

  // Stops the bridge, keeping what it printed and what its children showed.
  void stop() {
    children_.merge(sampler_->seen());
    sampler_.reset();
    EXPECT_EQ(bridge_->stop(), 0);
    for (const auto& line : bridge_->lines()) places_.push_back({"log line", line});
    places_.push_back({"diagnostic output", bridge_->process().err()});
    lines_ += bridge_->lines().size();
  }

  void run(const std::string& email, const std::string& password) {
    pin_ = env_.new_pin();
    ProcessResult paired = run_bridge({"pair", pin_});
    ASSERT_EQ(paired.exit_code, 0) << paired.err;
    output(paired);
    ASSERT_TRUE(bridge_->wait_for("Verzeichnisüberwachung aktiv"));

    write_file(env_.in() / "p.gdt", patient_file("4711"));
    ASSERT_TRUE(wait_until(*bridge_, [&] { return env_.sessions("pending").size() == 1; }, 30s));
    env_.complete(env_.sessions("pending")[0]["sessionId"],
                  {{"patient", {{"id", "4711"}, {"lastName", "Muster"}}},
                   {"treatment", {{"findings", {"Befund ohne Auffälligkeiten"}}}}});
    ASSERT_TRUE(bridge_->wait_for("in Cloud erfolgreich synchronisiert", 0, 30s));
    EXPECT_EQ(env_.control({{"action", "testPaste"}})["ok"], true);

    ProcessOptions with_password;
    with_password.stdin_data = password + "\n";
    output(run_bridge({"signin", email}, with_password));
    EXPECT_EQ(env_.control({{"action", "login"}, {"email", email}, {"password", password}})["ok"], true);
    output(run_bridge({"status"}));
    ASSERT_TRUE(wait_until(*bridge_, [&] { return fs::exists(cmdlines()); }, 10s));
  }

  // The state document now, and the outputs of the commands an operator looks at.
  nlohmann::json look() {
    output(run_bridge({"status"}));
    places_.push_back({"command-line output", run_bridge({"log"}).out});
    places_.push_back({"command-line output", run_bridge({"config", "get", "pvs_practiceId"}).out});
    places_.push_back({"status document", env_.status().dump()});
    Json state = env_.control({{"action", "getState"}});
    places_.push_back({"state document", state.dump()});
    support_bundle();
    return state;
  }

  // Every member of a support bundle made now (`diagnose`), unpacked by tar.
  void support_bundle() {
    TempDir unpacked;
    ProcessResult made = run_bridge({"diagnose", (unpacked / "bundle.tar.gz").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    output(made);
    // The paste tools' stubs stand first on PATH; tar and its gzip are the system's.
    ProcessOptions system_tools;
    system_tools.env["PATH"] = "/usr/bin:/bin";
    ProcessResult unpack = run_process(
        {"/usr/bin/tar", "-xzf", (unpacked / "bundle.tar.gz").string(), "-C", unpacked.path().string()}, system_tools);
    ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
    std::size_t members = 0;
    for (const auto& entry : fs::recursive_directory_iterator(unpacked.path())) {
      if (!entry.is_regular_file() || entry.path().filename() == "bundle.tar.gz") continue;
      places_.push_back({"support bundle's " + entry.path().filename().string(), read_file(entry.path())});
      ++members;
    }
    EXPECT_GE(members, 10u) << "status, settings, log, versions, port, inotify, session, keyring, backend, index";
  }

  // Every place, the settings file and the command lines of the children included; call after
  // the last stop().
  std::vector<Place> places() {
    std::vector<Place> all = places_;
    all.push_back({"settings file", read_file(env_.settings_file())});
    all.push_back({"paste tools' command lines", read_file(cmdlines())});
    for (const auto& child : children_) all.push_back({"child command line", child});
    EXPECT_FALSE(children_.empty()) << "the sampler saw the paste tools run";
    EXPECT_GT(lines_, 10u);
    return all;
  }

  std::vector<std::pair<std::string, std::string>> secrets() const {
    return {{"practice key", env_.practiceKey}, {"PIN", pin_}, {"last four PIN digits", pin_.substr(2)}};
  }

 private:
  void output(const ProcessResult& result) { places_.push_back({"command-line output", result.out + result.err}); }

  BridgeEnvironment& env_;
  StubTools& tools_;
  std::unique_ptr<BridgeRun> bridge_;
  std::unique_ptr<ChildSampler> sampler_;
  std::set<std::string> children_;
  std::vector<Place> places_;
  std::size_t lines_ = 0;
  std::string pin_;
};

void expect_no_secret(const std::vector<Place>& places, const std::vector<std::pair<std::string, std::string>>& secrets,
                      bool tokens) {
  for (const auto& place : places) {
    for (const auto& [what, secret] : secrets)
      EXPECT_FALSE(contains_secret(place.text, secret)) << "the " << what << " in the " << place.name << ": " << place.text;
    if (tokens) {
      EXPECT_FALSE(contains_token(place.text)) << "a token in the " << place.name << ": " << place.text;
    }
  }
}

TEST(SecretScan, NoSecretInLogsSettingsChildArgumentsOrTheStateDocument) {
  BridgeEnvironment env;
  StubTools tools;
  WorkingDay day(env, tools);
  day.start();
  ASSERT_NO_FATAL_FAILURE(day.run("praxis@example.org", kPassword));
  Json state = day.look();
  EXPECT_EQ(state.value("isPaired", false), true);
  std::this_thread::sleep_for(500ms);
  day.stop();
  auto secrets = day.secrets();
  secrets.emplace_back("password", kPassword);
  expect_no_secret(day.places(), secrets, true);
}

TEST(SecretScan, SignedInToHostedServicesNoTokenOrPasswordAppears) {
  VX_REQUIRE_FIRESTORE_EMULATOR();
  const std::string email = "geheim@example.org";
  EmulatorSuite& emulators = sharedEmulators();
  const std::string uid = emulators.createUser(email, kPassword);
  ASSERT_TRUE(contains_token(emulatorCustomToken(uid))) << "the token pattern finds a token";

  BridgeEnvironment env;
  for (const auto& [name, value] : emulators.environment()) env.set_env(name, value);
  StubTools tools;
  WorkingDay day(env, tools);
  auto signed_in = [&] {
    Json state = env.control({{"action", "getState"}});
    return state.is_object() && state["user"].is_object() && state["user"].value("uid", "") == uid;
  };
  day.start();
  ASSERT_NO_FATAL_FAILURE(day.run(email, kPassword));
  ASSERT_TRUE(wait_until(day.bridge(), signed_in, 30s)) << "the bridge signed in";
  // Signed in, the import of a second record also goes into the hosted database and file store.
  auto tail = [&] {
    std::string text;
    for (const auto& line : day.bridge().lines()) text += line + "\n";
    return text;
  };
  write_file(env.in() / "q.gdt", patient_file("4712"));
  ASSERT_TRUE(day.bridge().wait_for("***712) sicher verschlüsselt")) << tail();
  ASSERT_TRUE(wait_quiet(day.bridge(), 2s, 30s));
  day.look();
  day.stop();

  auto stored = host::make_system_credential_store()->lookup(core::cloudSessionItemName(emulators.projectId()));
  ASSERT_TRUE(stored && !stored->empty()) << "the sign-in is kept in the Secret Service";
  const std::string refresh = Json::parse(*stored).value("refreshToken", "");
  ASSERT_FALSE(refresh.empty());

  // The next start resumes the stored sign-in: a new ID token from the refresh token.
  day.start();
  ASSERT_TRUE(wait_until(day.bridge(), signed_in, 30s)) << "the stored sign-in is resumed";
  write_file(env.in() / "r.gdt", patient_file("4713"));
  ASSERT_TRUE(day.bridge().wait_for("***713) sicher verschlüsselt")) << tail();
  ASSERT_TRUE(wait_quiet(day.bridge(), 2s, 30s));
  day.look();
  day.stop();

  auto secrets = day.secrets();
  secrets.emplace_back("password", kPassword);
  secrets.emplace_back("refresh token", refresh);
  const auto places = day.places();
  expect_no_secret(places, secrets, true);
  // The scan saw the signed-in bridge: its state names the user (the e-mail is no secret).
  EXPECT_TRUE(std::any_of(places.begin(), places.end(), [&](const Place& place) {
    return place.name == "state document" && place.text.find(email) != std::string::npos;
  }));
}

}  // namespace
}  // namespace vx::test
