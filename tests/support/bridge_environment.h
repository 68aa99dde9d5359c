#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/practice_backend.h"
#include "tests/support/running_process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {

// A running headless bridge whose output the test keeps: every line it printed so far (its log
// and its diagnostics), read on as the test asks, so a busy bridge never stalls on a full pipe.
class BridgeRun {
 public:
  explicit BridgeRun(std::unique_ptr<RunningProcess> process) : process_(std::move(process)) {}
  RunningProcess& process() { return *process_; }
  // Reads what the bridge has printed since the last call.
  void drain();
  // Reads on until a line containing `text` arrives after `from` (an index into lines()); its
  // index, or nothing at the deadline.
  std::optional<std::size_t> wait_for(const std::string& text, std::size_t from = 0,
                                      std::chrono::milliseconds deadline = std::chrono::seconds(30));
  // Lines printed so far that contain `text`.
  std::size_t count(const std::string& text) const;
  const std::vector<std::string>& lines() const { return lines_; }
  // kill -9; nothing of the bridge's own ending runs.
  void kill_hard();
  // SIGTERM and the exit code.
  std::optional<int> stop();

 private:
  std::unique_ptr<RunningProcess> process_;
  std::vector<std::string> lines_;
};

// The world of a headless bridge under test: a private home (with the default GDT directories),
// configuration and runtime directory, a free loopback port, and the reference backend with one
// practice whose key the test knows. Set in the test process's environment, so every bridge and
// CLI call started afterwards inherits it; one per test.
class BridgeEnvironment {
 public:
  BridgeEnvironment();
  ~BridgeEnvironment();

  std::filesystem::path home() const { return dir / "home"; }
  std::filesystem::path in() const { return home() / "GDT" / "in"; }
  std::filesystem::path out() const { return home() / "GDT" / "out"; }
  std::filesystem::path config_dir() const { return dir / "config"; }
  std::filesystem::path settings_file() const { return config_dir() / "settings.json"; }

  // Bridges started from now on reach the practice backend at `base` (a fault proxy in front of
  // the backend, say); an empty text goes back to the backend itself.
  void use_api(const std::string& base);
  // Sets (or, with nothing, removes) a variable of the environment the next bridges start with.
  void set_env(const std::string& name, const std::optional<std::string>& value);

  // Starts `velantrix-bridge --headless` and waits for its start line.
  std::unique_ptr<BridgeRun> start_bridge();
  // A fresh pairing PIN of the practice.
  std::string new_pin();
  // `velantrix-bridge pair PIN` with a fresh PIN (through the running bridge, or the stores);
  // true when it paired.
  bool pair();
  // `status --json` of the running bridge, or null when none answers.
  nlohmann::json status();
  // One request on the running bridge's control channel (e.g. {"action":"getState"}).
  nlohmann::json control(const nlohmann::json& request);

  // The backend's session records of the practice (optionally of one status), as its admin API
  // lists them.
  std::vector<nlohmann::json> sessions(const std::optional<std::string>& status = std::nullopt) const;
  // The patient id inside a session record's sealed import payload (empty when it cannot be
  // opened).
  std::string patient_of(const nlohmann::json& session) const;
  // Completes a session the way the cloud product does, with `payload` sealed under the key.
  void complete(const std::string& sessionId, const nlohmann::json& payload) const;

  TempDir dir;
  PracticeBackend backend;
  std::string practiceId;
  std::string practiceKey;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

// Waits until `condition` holds, asking every 50 ms and draining `bridge` meanwhile; false at the
// deadline.
// Prints every thread's stack of process `pid` (gdb) on stderr: the finding of a bridge that hangs.
void print_threads_of(int pid);

bool wait_until(BridgeRun& bridge, const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Waits until the bridge has printed nothing new for `quiet` and `idle` (when given) holds; false
// at the deadline.
bool wait_quiet(BridgeRun& bridge, std::chrono::milliseconds quiet, std::chrono::milliseconds deadline,
                const std::function<bool()>& idle = {});

// A 6301 record of one patient with the given id (last name "Muster", first name "Erika"), in the
// bridge's default character set (IBM850), whole.
std::string patient_file(const std::string& patientId);

}  // namespace vx::test
