// After a whole working day in small — pairing by PIN, a record in, its report out, the paste
// test, sign-in attempts with a password — no secret may be found where others can read it: in
// any line the bridge printed (log and diagnostics), in the settings file, in the command lines
// of the bridge's child processes (sampled from /proc while it runs, and recorded by the paste
// tools themselves), or in the page's state document. Secrets: the practice key, the password,
// the PIN and its last four digits. (Sign-in tokens exist only with hosted services, which this
// build has none of; the sign-in attempts still carry a password.)
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/support/bridge_environment.h"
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

TEST(SecretScan, NoSecretInLogsSettingsChildArgumentsOrTheStateDocument) {
  BridgeEnvironment env;
  StubTools tools;
  // The paste tools keep their own command line, and take a moment, as the real ones do.
  for (const char* tool : {"xclip", "xdotool"})
    tools.add_script(tool, std::string("/usr/bin/tr '\\0' ' ' < /proc/$$/cmdline >> '") + (tools.dir() / "cmdlines").string() +
                               "'; echo >> '" + (tools.dir() / "cmdlines").string() + "'; /bin/sleep 0.2; /bin/cat > /dev/null");
  auto bridge = env.start_bridge();
  ChildSampler sampler(bridge->process().pid());
  std::vector<std::string> outputs;  // what the command line printed

  const std::string pin = env.new_pin();
  ProcessResult paired = run_bridge({"pair", pin});
  ASSERT_EQ(paired.exit_code, 0) << paired.err;
  outputs.push_back(paired.out + paired.err);
  ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv"));

  write_file(env.in() / "p.gdt", patient_file("4711"));
  ASSERT_TRUE(wait_until(*bridge, [&] { return env.sessions("pending").size() == 1; }, 30s));
  env.complete(env.sessions("pending")[0]["sessionId"],
               {{"patient", {{"id", "4711"}, {"lastName", "Muster"}}},
                {"treatment", {{"findings", {"Befund ohne Auffälligkeiten"}}}}});
  ASSERT_TRUE(bridge->wait_for("in Cloud erfolgreich synchronisiert", 0, 30s));
  EXPECT_EQ(env.control({{"action", "testPaste"}})["ok"], true);

  ProcessOptions with_password;
  with_password.stdin_data = std::string(kPassword) + "\n";
  ProcessResult signin = run_bridge({"signin", "praxis@example.org"}, with_password);
  outputs.push_back(signin.out + signin.err);
  EXPECT_EQ(env.control({{"action", "login"}, {"email", "praxis@example.org"}, {"password", kPassword}})["ok"], true);
  ProcessResult status = run_bridge({"status"});
  outputs.push_back(status.out + status.err);
  outputs.push_back(run_bridge({"log"}).out);
  outputs.push_back(run_bridge({"config", "get", "pvs_practiceId"}).out);

  Json state = env.control({{"action", "getState"}});
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state.value("isPaired", false), true);
  ASSERT_TRUE(wait_until(*bridge, [&] { return fs::exists(tools.dir() / "cmdlines"); }, 10s));
  std::this_thread::sleep_for(500ms);
  std::set<std::string> children = sampler.seen();
  EXPECT_EQ(bridge->stop(), 0);

  struct Place {
    std::string name;
    std::string text;
  };
  std::vector<Place> places;
  for (const auto& line : bridge->lines()) places.push_back({"log line", line});
  places.push_back({"diagnostic output", bridge->process().err()});
  places.push_back({"settings file", read_file(env.settings_file())});
  places.push_back({"state document", state.dump()});
  places.push_back({"status document", env.status().dump()});
  places.push_back({"paste tools' command lines", read_file(tools.dir() / "cmdlines")});
  for (const auto& child : children) places.push_back({"child command line", child});
  for (const auto& output : outputs) places.push_back({"command-line output", output});
  const std::vector<std::pair<std::string, std::string>> secrets = {
      {"practice key", env.practiceKey}, {"password", kPassword}, {"PIN", pin}, {"last four PIN digits", pin.substr(2)}};
  for (const auto& place : places)
    for (const auto& [what, secret] : secrets)
      EXPECT_FALSE(contains_secret(place.text, secret)) << "the " << what << " in the " << place.name << ": " << place.text;
  EXPECT_FALSE(children.empty()) << "the sampler saw the paste tools run";
  EXPECT_GT(bridge->lines().size(), 10u);
}

}  // namespace
}  // namespace vx::test
