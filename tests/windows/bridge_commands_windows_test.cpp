// velantrix-bridge.exe's sub-commands of the running bridge, against a server in this process on
// the user's control pipe that answers as a bridge does: the Windows command line speaks the
// channel and prints what the Linux one prints.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "host/app/config_keys.h"
#include "host/control/control_paths.h"
#include "host/control/control_server.h"

#include <asio/io_context.hpp>
#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

// The Windows channel serves its pipes by threads of its own (control_server.h): the loop it is
// handed stays idle.
asio::io_context& idle_loop() {
  // One static loop for the whole test program, never run; ControlServer only needs one to be
  // handed.
  static asio::io_context loop;
  return loop;
}

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// ordered_json keeps keys in the order written, so the lines reach the client in this order.
const Ordered kStarted = {{"id", "1"}, {"timestamp", "10:00:01"}, {"text", "Bridge gestartet"}, {"type", "info"}};
const Ordered kFailed = {{"id", "2"}, {"timestamp", "10:00:02"}, {"text", "Export fehlgeschlagen"}, {"type", "error"}};

// Answers as a paired, watching, signed-in bridge; keeps what it was asked.
struct FakeBridge {
  // Guards requests, paired and signed_in: the handler runs on the server's pipe threads while the
  // test thread reads them through requests().
  std::mutex mutex;
  std::vector<Json> requests;
  // Flipped by "disconnect" and "logout", so a second unpair or signout sees the state the first
  // one left.
  bool paired = true;
  bool signed_in = true;

  Ordered user() const { return {{"email", "praxis@example.de"}, {"uid", "u1"}}; }

  ControlHandler handler() {
    // Each request is recorded first, then answered by its action; any action not named below gets
    // {"ok":true}.
    return [this](const Json& request, const std::shared_ptr<ControlConnection>& connection) {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      // A request without "action" gives "" and falls to the generic answer.
      const std::string action = request.value("action", "");
      if (action == "status") {
        connection->send(Ordered{{"version", "9.9.9"},
                                 {"isPaired", paired},
                                 {"practiceId", "PX-1"},
                                 {"user", user()},
                                 {"isWatching", true},
                                 {"settings",
                                  {{"gdtInDir", "C:\\GDT\\IN"},
                                   {"gdtOutDir", "C:\\GDT\\OUT"},
                                   {"gdtEncoding", "IBM850"},
                                   {"senderId", "VELANT"},
                                   {"receiverId", "MEDATIXX"}}},
                                 {"lastExportedAbbreviations", {"EKG", "LZ"}},
                                 {"imports", 2},
                                 {"exports", 1}});
      } else if (action == "getState") {
        // The log newest first, as the bridge keeps it.
        connection->send(Ordered{{"isPaired", paired},
                                 {"practiceId", "PX-1"},
                                 {"user", signed_in ? user() : Ordered()},
                                 {"logs", {kFailed, kStarted}}});
      } else if (action == "subscribeLog") {
        // Both log entries, oldest first, then nothing more; the connection stays open until the
        // server is destroyed, which LogPrintsAndFollows uses to end "log -f".
        connection->send(kStarted);
        connection->send(kFailed);
      } else if (action == "config") {
        connection->send(
            Ordered{{"ok", true}, {"config", config_to_json({{"pvs_gdtInDir", "D:\\Praxis\\GDT", false}})}});
      } else if (action == "import") {
        connection->send(
            Ordered{{"ok", true}, {"log", {kStarted}}, {"result", {{"success", true}, {"patientId", "4711"}}}});
      } else {
        // getState reads these, so after unpair its isPaired is false and after signout its user
        // is an empty object.
        if (action == "disconnect") paired = false;
        if (action == "logout") signed_in = false;
        connection->send(Ordered{{"ok", true}});
      }
    };
  }
};

struct Outcome {
  // Set to WAIT_TIMEOUT by finish() when the child has not ended in time.
  DWORD code = 0;
  std::string out;
  std::string err;
};

// velantrix-bridge.exe as a child, its output into files of `dir` and `input` on its stdin.
class BridgeCommand {
 public:
  // Writes `input` to in.txt, opens it for reading and out.txt and err.txt for writing as
  // inheritable handles, and starts the executable with them as its standard handles.
  BridgeCommand(const test::TempDir& dir, const std::wstring& arguments, const std::string& input = "")
      : out_(dir / "out.txt"), err_(dir / "err.txt") {
    const std::filesystem::path in_path = dir / "in.txt";
    std::ofstream(in_path, std::ios::binary) << input;
    // bInheritHandle TRUE, together with CreateProcessW's inherit flag, hands the three handles to
    // the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    auto open = [&](const std::filesystem::path& path, bool write) {
      return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         &inherit, write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // CREATE_ALWAYS truncates the files left by an earlier run in the same dir_.
    HANDLE in = open(in_path, false), out = open(out_, true), err = open(err_, true);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // The executable path is quoted, since it may contain spaces; the arguments follow as given.
    std::wstring command = L"\"" + executable() + L"\" " + arguments;
    started_ =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    // The parent's copies are closed at once; only the child then holds the output files.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
  }
  // Kills a child still running, e.g. when an ASSERT leaves the test before finish().
  ~BridgeCommand() {
    if (started_) {
      TerminateProcess(process_.hProcess, 99);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }
  bool started() const { return started_; }
  // FILE_SHARE_WRITE on the child's handle lets the test read out.txt while the child still writes
  // it.
  std::string out_so_far() const { return test::read_file(out_); }
  // Waits for the end (at most 60 s).
  Outcome finish() {
    Outcome outcome;
    // The output files are read whether or not the child ended in the 60 s.
    outcome.code = WAIT_TIMEOUT;
    if (WaitForSingleObject(process_.hProcess, 60000) == WAIT_OBJECT_0)
      GetExitCodeProcess(process_.hProcess, &outcome.code);
    outcome.out = test::read_file(out_);
    outcome.err = test::read_file(err_);
    return outcome;
  }

  // The executable of this build, in its Windows spelling (Wine maps Z: to /).
  static std::wstring executable() {
    // e.g. "/build/velantrix-bridge.exe" turns into "Z:\build\velantrix-bridge.exe"; a path with a
    // drive letter only gets its slashes turned.
    std::wstring path = std::filesystem::path(VX_BRIDGE_EXE).native();
    for (auto& c : path)
      if (c == L'/') c = L'\\';
    return path.starts_with(L"\\") ? L"Z:" + path : path;
  }

 private:
  std::filesystem::path out_, err_;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// EXPECT rather than ASSERT, so a failed start still returns an Outcome whose fields the test can
// show.
Outcome run(const test::TempDir& dir, const std::wstring& arguments, const std::string& input = "") {
  BridgeCommand command(dir, arguments, input);
  EXPECT_TRUE(command.started()) << "CreateProcessW: " << GetLastError();
  return command.finish();
}

class BridgeCommandsWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server listens on control_socket_path() for the current user, the place the command
    // looks for a running bridge.
    server_ = std::make_unique<ControlServer>(idle_loop(), control_socket_path(), bridge_.handler(), current_control_user());
  }
  // A copy under the lock, so the caller can iterate while the handler may still append.
  std::vector<Json> requests() {
    std::lock_guard lock(bridge_.mutex);
    return bridge_.requests;
  }
  test::TempDir dir_;
  FakeBridge bridge_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(BridgeCommandsWindows, StatusAsJsonAndAsText) {
  Outcome json = run(dir_, L"status --json");
  EXPECT_EQ(json.code, 0u) << json.err;
  // The command adds "running":true, sorts the keys and escapes each backslash, e.g. C:\GDT\IN
  // becomes "C:\\GDT\\IN".
  EXPECT_EQ(
      json.out,
      "{\"exports\":1,\"imports\":2,\"isPaired\":true,\"isWatching\":true,\"lastExportedAbbreviations\":[\"EKG\","
      "\"LZ\"],\"practiceId\":\"PX-1\",\"running\":true,\"settings\":{\"gdtEncoding\":\"IBM850\",\"gdtInDir\":"
      "\"C:\\\\GDT\\\\IN\",\"gdtOutDir\":\"C:\\\\GDT\\\\OUT\",\"receiverId\":\"MEDATIXX\",\"senderId\":\"VELANT\"},"
      "\"user\":{\"email\":\"praxis@example.de\",\"uid\":\"u1\"},\"version\":\"9.9.9\"}\n");
  EXPECT_EQ(json.err, "");

  Outcome text = run(dir_, L"status");
  EXPECT_EQ(text.code, 0u) << text.err;
  EXPECT_EQ(text.out,
            "Velantrix PVS Bridge 9.9.9\n"
            "Kopplung:            gekoppelt (Praxis-ID PX-1)\n"
            "Anmeldung:           praxis@example.de\n"
            "Überwachung:         läuft\n"
            "Empfangsverzeichnis: C:\\GDT\\IN\n"
            "Exportverzeichnis:   C:\\GDT\\OUT\n"
            "Zeichensatz:         IBM850\n"
            "Sender-ID:           VELANT\n"
            "Empfänger-ID:        MEDATIXX\n"
            "Zuletzt exportiert:  EKG, LZ\n"
            "Seit dem Start:      2 Importe, 1 Exporte\n");
}

TEST_F(BridgeCommandsWindows, LogPrintsAndFollowsUntilTheBridgeEnds) {
  Outcome log = run(dir_, L"log");
  EXPECT_EQ(log.code, 0u) << log.err;
  EXPECT_EQ(log.out, "[10:00:01] info: Bridge gestartet\n[10:00:02] error: Export fehlgeschlagen\n");

  BridgeCommand follow(dir_, L"log -f");
  ASSERT_TRUE(follow.started());
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls every 50 ms for up to 30 s until both subscribed entries are printed, so the server is
  // only destroyed once the stream is under way.
  for (std::string out = follow.out_so_far(); std::count(out.begin(), out.end(), '\n') < 2; out = follow.out_so_far()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << out;
    std::this_thread::sleep_for(50ms);
  }
  // Closing the pipe is the bridge's end: "log -f" then reports it on stderr and exits with 0.
  server_.reset();  // the bridge ends
  Outcome followed = follow.finish();
  EXPECT_EQ(followed.code, 0u);
  EXPECT_EQ(followed.out, "[10:00:01] info: Bridge gestartet\n[10:00:02] error: Export fehlgeschlagen\n");
  EXPECT_EQ(followed.err, "Die Bridge wurde beendet.\n");
}

TEST_F(BridgeCommandsWindows, PairingAndSigningInGoThroughTheBridge) {
  Outcome pair = run(dir_, L"pair 123456");
  EXPECT_EQ(pair.code, 0u) << pair.err;
  EXPECT_EQ(pair.out, "Gekoppelt mit Praxis PX-1.\n");

  // The password comes on stdin with a CRLF; the check below expects "geheim" without it.
  Outcome signin = run(dir_, L"signin praxis@example.de", "geheim\r\n");
  EXPECT_EQ(signin.code, 0u) << signin.err;
  EXPECT_EQ(signin.out, "Angemeldet als praxis@example.de.\n");

  Outcome signout = run(dir_, L"signout");
  EXPECT_EQ(signout.out, "Abgemeldet: praxis@example.de.\n");
  Outcome again = run(dir_, L"signout");
  EXPECT_EQ(again.out, "Es war niemand angemeldet.\n");

  Outcome unpair = run(dir_, L"unpair");
  EXPECT_EQ(unpair.out, "Kopplung aufgehoben.\n");
  Outcome unpaired = run(dir_, L"unpair");
  EXPECT_EQ(unpaired.out, "Die Bridge ist nicht gekoppelt.\n");

  // The PIN and the password reached the bridge; the password came from stdin, not the command line.
  bool pin = false, password = false;
  for (const Json& request : requests()) {
    // Each matching request overwrites the flag, so the last pair and login requests decide.
    if (request.value("action", "") == "pair") pin = request.value("pin", "") == "123456";
    if (request.value("action", "") == "login")
      password = request.value("password", "") == "geheim" && request.value("email", "") == "praxis@example.de";
  }
  EXPECT_TRUE(pin);
  EXPECT_TRUE(password);
}

TEST_F(BridgeCommandsWindows, ConfigAndImportAskTheBridge) {
  Outcome get = run(dir_, L"config get pvs_gdtInDir");
  EXPECT_EQ(get.code, 0u) << get.err;
  EXPECT_EQ(get.out, "D:\\Praxis\\GDT\n");

  const std::filesystem::path file = dir_ / "patient.gdt";
  std::ofstream(file, std::ios::binary) << "01380006301\r\n";
  Outcome import = run(dir_, L"import \"" + file.native() + L"\"");
  EXPECT_EQ(import.code, 0u) << import.err;
  // import prints each returned log entry as a log line, then the result as JSON with sorted keys.
  EXPECT_EQ(import.out, "[10:00:01] info: Bridge gestartet\n{\"patientId\":\"4711\",\"success\":true}\n");
  bool asked = false;
  for (const Json& request : requests())
    if (request.value("action", "") == "import") asked = request.value("path", "") == file.string();
  EXPECT_TRUE(asked);
}

TEST_F(BridgeCommandsWindows, WithoutABridgeTheCommandsSaySo) {
  // Without a server nobody answers on the pipe: status exits with 3, prints {"running":false} and
  // explains on stderr.
  server_.reset();
  Outcome status = run(dir_, L"status --json");
  EXPECT_EQ(status.code, 3u);
  EXPECT_EQ(status.out, "{\"running\":false}\n");
  EXPECT_EQ(status.err, "Für diesen Benutzer läuft keine Velantrix PVS Bridge.\n");
  // Without a bridge the command acts on this user's stores itself, as on Linux.
  Outcome unpair = run(dir_, L"unpair");
  EXPECT_EQ(unpair.code, 0u) << unpair.err;
  EXPECT_EQ(unpair.out, "Die Bridge ist nicht gekoppelt.\n");
}

}  // namespace
}  // namespace vx::host
