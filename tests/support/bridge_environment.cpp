/*
 * Runs a headless bridge as a child process and sets up the world it runs in. BridgeRun keeps
 * every output line the bridge has printed and reads more only when asked, through drain,
 * wait_for, kill_hard and stop; wait_until and wait_quiet poll it and drain it between checks.
 * BridgeEnvironment points the test process's environment variables at a temporary tree and the
 * reference backend, creates one practice, and restores each variable when destroyed. Its other
 * methods query the backend's admin API or the running bridge.
 */
#include "tests/support/bridge_environment.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "core/crypto/pvs_envelope.h"
#include "host/charset/gdt_charset.h"
#include "host/control/control_client.h"
#include "host/control/control_paths.h"
#include "tests/support/gdt_records.h"
#include "tests/support/process.h"

namespace vx::test {

using Json = nlohmann::json;

// ---- BridgeRun

void BridgeRun::drain() {
  while (auto line = process_->next_line(std::chrono::milliseconds(1))) lines_.push_back(std::move(*line));
}

// Scans lines_ from `from` and reads more from the process only when the scan reaches the end, so
// kept lines are searched first and every line read stays for later calls. The deadline covers the
// whole wait. Example: from 5 with 3 kept lines reads until a sixth exists, then tests index 5, 6,
// and so on.
std::optional<std::size_t> BridgeRun::wait_for(const std::string& text, std::size_t from,
                                               std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (std::size_t i = from;; ++i) {
    while (i >= lines_.size()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = process_->next_line(left);
      if (!line) return std::nullopt;
      lines_.push_back(std::move(*line));
    }
    if (lines_[i].find(text) != std::string::npos) return i;
  }
}

std::size_t BridgeRun::count(const std::string& text) const {
  std::size_t n = 0;
  // A line counts once however often `text` occurs in it, since the bool adds 0 or 1.
  for (const auto& line : lines_) n += line.find(text) != std::string::npos;
  return n;
}

void BridgeRun::kill_hard() {
  process_->send_signal(SIGKILL);
  // Waits up to 10 s for the killed process to end, then drains what it printed before it died.
  process_->wait(std::chrono::seconds(10));
  drain();
}

std::optional<int> BridgeRun::stop() {
  process_->send_signal(SIGTERM);
  // A hang, not a slow end: a sanitizer build on a loaded machine, signed in to the emulators with
  // a keyring or gRPC call under way, has been seen to need more than 20 s.
  auto code = process_->wait(std::chrono::seconds(60));
  // No code means the bridge was still running 60 s after SIGTERM, so its threads are dumped
  // before the last drain.
  if (!code) print_threads_of(process_->pid());
  drain();
  return code;
}

void print_threads_of(int pid) {
  // Where a bridge hangs is the whole finding; without gdb the test still fails, just mute.
  ProcessOptions options;
  // gdb gets a fixed PATH; -batch exits after the one command and -nx skips gdb's init files.
  options.env["PATH"] = "/usr/bin:/bin";
  ProcessResult dump = run_process({"/usr/bin/gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex",
                                    "thread apply all bt"},
                                   options);
  std::cerr << "The bridge (pid " << pid << ") did not end within 60 s; its threads:\n" << dump.out << dump.err
            << std::endl;
}

// The condition is asked at least once, even with a zero deadline, and always right after a drain,
// so it can inspect bridge.lines().
bool wait_until(BridgeRun& bridge, const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    bridge.drain();
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Any new line or a false idle() restarts the quiet window. Example: a quiet of 500 ms at the 100
// ms poll needs about five unchanged polls. The deadline is tested after the quiet check, so a
// window that completes on the last poll still succeeds.
bool wait_quiet(BridgeRun& bridge, std::chrono::milliseconds quiet, std::chrono::milliseconds deadline,
                const std::function<bool()>& idle) {
  auto until = std::chrono::steady_clock::now() + deadline;
  std::size_t seen = bridge.lines().size();
  auto since = std::chrono::steady_clock::now();
  for (;;) {
    bridge.drain();
    auto now = std::chrono::steady_clock::now();
    if (bridge.lines().size() != seen || (idle && !idle())) {
      seen = bridge.lines().size();
      since = now;
    } else if (now - since >= quiet) {
      return true;
    }
    if (now >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// ---- BridgeEnvironment

namespace {

constexpr const char* kTestPracticeKey = "reliability-practice-key-4c1f9a";

}  // namespace

// backend is built from dir, so dir must stay declared before backend. Every variable goes through
// set_env, which saves its former value, and DISPLAY is removed. The practice gets a key the test
// knows, so patient_of can open session payloads.
BridgeEnvironment::BridgeEnvironment() : backend(dir / "backend.sqlite") {
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  set_env("XDG_RUNTIME_DIR", (dir / "run").string());
  set_env("VELANTRIX_CONFIG_DIR", config_dir().string());
  set_env("HOME", home().string());
  set_env("VELANTRIX_LOOPBACK_PORT", std::to_string(free_port()));
  set_env("VELANTRIX_API_URL", backend.base());
  set_env("DISPLAY", std::nullopt);
  practiceKey = kTestPracticeKey;
  auto practice = backend.request("POST", "/admin/practices", Json{{"name", "Praxis Zuverlässig"}, {"practiceKey", practiceKey}});
  if (!practice.ok) throw std::runtime_error("practice not created: " + practice.data.dump());
  practiceId = practice.data["practiceId"];
}

BridgeEnvironment::~BridgeEnvironment() {
  // Restores in reverse order, so a variable set twice (VELANTRIX_API_URL by the constructor and
  // again by use_api) ends at the value it had before the first set.
  for (auto it = saved_env_.rbegin(); it != saved_env_.rend(); ++it) {
    if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
    else unsetenv(it->first.c_str());
  }
}

void BridgeEnvironment::set_env(const std::string& name, const std::optional<std::string>& value) {
  const char* before = std::getenv(name.c_str());
  saved_env_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

void BridgeEnvironment::use_api(const std::string& base) { set_env("VELANTRIX_API_URL", base.empty() ? backend.base() : base); }

std::unique_ptr<BridgeRun> BridgeEnvironment::start_bridge() {
  auto run = std::make_unique<BridgeRun>(std::make_unique<RunningProcess>(bridge_command({"--headless"})));
  // Waits up to wait_for's default 30 s; a failure carries the process's stderr in the message.
  if (!run->wait_for("läuft ohne Fenster"))
    throw std::runtime_error("the bridge did not start: " + run->process().err());
  return run;
}

std::string BridgeEnvironment::new_pin() {
  auto pin = backend.request("POST", "/admin/pins", Json{{"practiceId", practiceId}});
  if (!pin.ok) throw std::runtime_error("no PIN: " + pin.data.dump());
  return pin.data["pin"];
}

// Only exit code 0 counts as paired, and each call asks the backend for a new PIN.
bool BridgeEnvironment::pair() { return run_bridge({"pair", new_pin()}).exit_code == 0; }

Json BridgeEnvironment::status() {
  // Exit status 3: a running bridge that is not (yet) paired and watching answers all the same.
  ProcessResult result = run_bridge({"status", "--json"});
  // Any other exit code, output that does not parse to an object, or a missing or false "running"
  // gives null.
  if (result.exit_code != 0 && result.exit_code != 3) return nullptr;
  Json status = Json::parse(result.out, nullptr, false);
  if (!status.is_object() || !status.value("running", false)) return nullptr;
  return status;
}

Json BridgeEnvironment::control(const Json& request) {
  auto client = host::ControlClient::connect(host::control_socket_path());
  if (!client) return nullptr;
  return client->request(request);
}

std::vector<Json> BridgeEnvironment::sessions(const std::optional<std::string>& status) const {
  std::string path = "/admin/sessions?practiceId=" + practiceId;
  if (status) path += "&status=" + *status;
  auto listed = backend.request("GET", path);
  if (!listed.ok) throw std::runtime_error("sessions not listed: " + listed.data.dump());
  return listed.data["sessions"].get<std::vector<Json>>();
}

std::string BridgeEnvironment::patient_of(const Json& session) const {
  // Plaintext that is not JSON, not an object or has no patient object gives an empty id rather
  // than an exception.
  Json payload = Json::parse(core::decryptPvsData(session.value("encryptedSessionData", ""), practiceKey), nullptr, false);
  if (!payload.is_object() || !payload["patient"].is_object()) return "";
  return payload["patient"].value("id", "");
}

void BridgeEnvironment::complete(const std::string& sessionId, const Json& payload) const {
  auto done = backend.request("POST", "/admin/sessions/" + sessionId + "/complete",
                              Json{{"practiceId", practiceId}, {"payload", payload}});
  if (!done.ok) throw std::runtime_error("session not completed: " + done.data.dump());
}

std::string patient_file(const std::string& patientId) {
  // Builds the record with patientRecord, then converts it to the IBM850 code page, so non-ASCII
  // letters arrive in the bridge's default character set.
  return host::encode_gdt_text("IBM850", patientRecord({{"3000", patientId},
                                                         {"3101", "Muster"},
                                                         {"3102", "Erika"},
                                                         {"3103", "12081964"},
                                                         {"3110", "2"}}));
}

}  // namespace vx::test
