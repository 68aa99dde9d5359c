// One large attachment imported by the running headless bridge, signed in to the hosted-service
// emulators (sign-in, documents, storage) and paired with the reference practice backend:
//  - the bridge's peak resident memory (VmHWM, reset before the import) minus its resident
//    memory at rest just before — target ≤ 32 MB and flat in the file's size;
//  - the upload time, from the log line "Lade verschlüsselte Datei … hoch..." to "Datei
//    erfolgreich hochgeladen und verschlüsselt: …" (reading, sealing and sending), against
//    `curl -T` sending the same sealed bytes to the same emulator in the same run — target
//    ≤ 1.2 x.
// Plain main printing figures.
//
//   attachment_import_bench [SIZE_MB ...] [--bridge PATH] [--sink]   (default sizes: 100 500 1024)
//
// The storage emulator of firebase-tools refuses request bodies above 130 MB (HTTP 413). With
// --sink both the bridge and curl upload instead to a small HTTP server of the bench's own that
// reads every byte and answers 200 (sign-in and documents stay with the emulators), so larger
// files can be measured; without it, sizes above 120 MB are skipped.
//
// PATH: another build of velantrix-bridge to measure instead of this tree's (main's, for the
// figures before a change). VELANTRIX_MAX_ATTACHMENT_MB is raised for the run. The emulator
// tools are installed under VX_EMULATOR_TOOLS when set, else under the bench's work directory.
// Needs a Secret Service: without a D-Bus session it runs itself again under
// scripts/with-session.sh.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/emulator_bench_support.h"
#include "bench/practice_backend_process.h"
#include "core/cloud/uri_component.h"
#include "core/runtime/http_client.h"
#include "core/sync/sealed_attachment.h"
#include "host/files/file_attachment_source.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kProject = "demo-bridge";
constexpr const char* kBucket = "demo-bridge.appspot.com";
constexpr const char* kApiKey = "emulator-api-key";

long statusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}

int freePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// Runs a program to its end, `input` on its standard input, its output discarded; the exit code.
int run(const std::vector<std::string>& args, const std::string& input = "") {
  int in[2];
  if (pipe(in) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) std::perror("write");
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bridge's output lines with their arrival times, read on a thread of their own.
class BridgeLog {
 public:
  explicit BridgeLog(vx::bench::Child& bridge)
      : bridge_(bridge), reader_([this, &bridge] {
          while (auto line = bridge.line()) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(Clock::now(), std::move(*line));
            changed_.notify_all();
          }
        }) {}
  // Ends the bridge, whose output then ends.
  ~BridgeLog() {
    bridge_.terminate();
    reader_.join();
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // The arrival of the first line from index `from` on that contains one of `texts`: its index in
  // `texts` and the time, or nothing at the deadline.
  std::optional<std::pair<std::size_t, Clock::time_point>> waitFor(std::size_t from,
                                                                   const std::vector<std::string>& texts,
                                                                   std::chrono::seconds limit = 600s) {
    std::unique_lock lock(mutex_);
    std::optional<std::pair<std::size_t, Clock::time_point>> found;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i)
        for (std::size_t t = 0; t < texts.size(); ++t)
          if (lines_[i].second.find(texts[t]) != std::string::npos) {
            found.emplace(t, lines_[i].first);
            return true;
          }
      return false;
    });
    return found;
  }
  void dump(std::size_t from) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < lines_.size(); ++i) std::fprintf(stderr, "  bridge: %s\n", lines_[i].second.c_str());
  }

 private:
  vx::bench::Child& bridge_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
  std::thread reader_;
};

nlohmann::json post(vx::core::HttpClient& http, const std::string& url, const nlohmann::json& body) {
  auto result = http.perform({"POST", url, {{"Content-Type", "application/json"}}, body.dump()});
  if (!result.response || result.response->status != 200)
    throw std::runtime_error(url + ": " + (result.response ? result.response->body : result.message));
  return nlohmann::json::parse(result.response->body);
}

void writeRandomFile(const fs::path& path, std::uint64_t size) {
  std::vector<std::uint64_t> chunk(1 << 17);  // 1 MB
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ size;
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size;) {
    for (auto& v : chunk) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      v = x;
    }
    auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size() * 8, size - written));
    out.write(reinterpret_cast<const char*>(chunk.data()), n);
    written += static_cast<std::uint64_t>(n);
  }
}

// The file's envelope on disk, sealed piece by piece as the bridge seals it.
void writeEnvelope(const fs::path& file, const fs::path& envelope, const std::string& key) {
  vx::host::FileAttachmentSource files;
  vx::core::SealedAttachment sealed(files.open(file.string()), key);
  std::vector<std::uint8_t> piece(1 << 20);
  std::ofstream out(envelope, std::ios::binary);
  while (std::size_t n = sealed.read(piece))
    out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
}

std::string line(const std::string& key, const std::string& value) {
  char length[8];
  std::snprintf(length, sizeof length, "%03zu", 9 + value.size());
  return length + key + value + "\r\n";
}

void dropRecord(const fs::path& inbox, const std::string& name, const std::string& patient,
                const fs::path& attachment) {
  std::string text = line("8000", "6301") + line("3000", patient) + line("3101", "Mueller") + line("3102", "Anna") +
                     line("6305", attachment.string());
  const fs::path staged = inbox.parent_path() / (name + ".part");
  std::ofstream(staged, std::ios::binary) << text;
  fs::rename(staged, inbox / (name + ".gdt"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizesMb;
  std::string exe = VX_BRIDGE_EXE;
  bool sink = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--sink")
      sink = true;
    else if (arg == "--bridge" && i + 1 < argc)
      exe = argv[++i];
    else
      sizesMb.push_back(std::strtoull(arg.c_str(), nullptr, 10));
  }
  if (sizesMb.empty()) sizesMb = {100, 500, 1024};
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    const std::string wrapper = std::string(VX_SOURCE_DIR) + "/scripts/with-session.sh";
    std::vector<char*> args{const_cast<char*>(wrapper.c_str())};
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(wrapper.c_str(), args.data());
    std::perror("with-session.sh");
    return 1;
  }

  const fs::path work = VX_BENCH_WORK_DIR;
  const fs::path dir = work / ("attachment-" + std::to_string(getpid()));
  fs::create_directories(dir / "config");
  fs::create_directories(dir / "home/GDT/in");
  const char* toolsEnv = std::getenv("VX_EMULATOR_TOOLS");
  const std::string tools = toolsEnv ? toolsEnv : (work / "emulator-tools").string();

  vx::bench::Child emulators(
      {VX_SOURCE_DIR "/scripts/emulators.sh", "start", "--project", kProject, "--tools-dir", tools});
  std::string firestoreHost, authHost, storageHost;
  for (bool ready = false; !ready;) {
    auto text = emulators.line();
    if (!text || text->starts_with("EMULATORS FAILED")) {
      std::fprintf(stderr, "the emulators did not start: %s\n", text ? text->c_str() : "(no output)");
      return 1;
    }
    if (text->starts_with("FIRESTORE_EMULATOR_HOST=")) firestoreHost = text->substr(24);
    if (text->starts_with("FIREBASE_AUTH_EMULATOR_HOST=")) authHost = text->substr(28);
    if (text->starts_with("FIREBASE_STORAGE_EMULATOR_HOST=")) storageHost = text->substr(31);
    ready = *text == "EMULATORS READY";
  }

  // The sink: reads each body to its end, answers 200 with a small JSON object.
  std::optional<vx::bench::Child> sinkServer;
  if (sink) {
    sinkServer.emplace(std::vector<std::string>{"python3", "-c", R"(
import http.server
class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                break
            left -= len(got)
        body = b'{"name":"sink"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
print(server.server_address[1], flush=True)
server.serve_forever()
)"});
    auto port = sinkServer->line();
    if (!port) {
      std::fprintf(stderr, "the sink did not start\n");
      return 1;
    }
    storageHost = "127.0.0.1:" + *port;
  }

  int status = 0;
  {
    vx::bench::PracticeBackendProcess backend((dir / "backend.sqlite").string(), true);
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("VELANTRIX_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("VELANTRIX_API_URL", backend.base.c_str(), 1);
    setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(freePort()).c_str(), 1);
    setenv("VELANTRIX_FIREBASE_PROJECT_ID", kProject, 1);
    setenv("VELANTRIX_FIREBASE_API_KEY", kApiKey, 1);
    setenv("VELANTRIX_FIREBASE_STORAGE_BUCKET", kBucket, 1);
    setenv("FIRESTORE_EMULATOR_HOST", firestoreHost.c_str(), 1);
    setenv("FIREBASE_AUTH_EMULATOR_HOST", authHost.c_str(), 1);
    setenv("FIREBASE_STORAGE_EMULATOR_HOST", storageHost.c_str(), 1);
    setenv("VELANTRIX_MAX_ATTACHMENT_MB", "4096", 1);
    unsetenv("DISPLAY");

    vx::bench::Child bridge({exe, "--headless"});
    BridgeLog log(bridge);
    try {
      auto fail = [&](const char* what, std::size_t from) {
        std::fprintf(stderr, "%s\n", what);
        log.dump(from);
        status = 1;
      };
      for (int i = 0; i < 100 && run({exe, "status"}) != 0; ++i) std::this_thread::sleep_for(100ms);
      vx::core::HttpClient http;
      const std::string email = "praxis@example.org", password = "geheim-123456";
      post(http, "http://" + authHost + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=" + kApiKey,
           {{"email", email}, {"password", password}, {"returnSecureToken", true}});
      std::size_t mark = log.size();
      if (run({exe, "pair", backend.pin}) != 0 || run({exe, "signin", email}, password + "\n") != 0 ||
          !log.waitFor(mark, {"Erfolgreich eingeloggt als"}, 60s)) {
        fail("the bridge could not be paired and signed in", 0);
      }
      // The loops restart for the user; the watcher reports once it runs for them.
      if (status == 0) {
        for (int i = 0; i < 100; ++i) {
          std::this_thread::sleep_for(100ms);
          if (log.waitFor(mark, {"Verzeichnisüberwachung aktiv auf"}, 1s)) break;
        }
        std::this_thread::sleep_for(3s);
      }
      // curl signs in as the same user.
      const std::string idToken =
          status == 0 ? post(http,
                             "http://" + authHost +
                                 "/identitytoolkit.googleapis.com/v1/accounts:signInWithPassword?key=" + kApiKey,
                             {{"email", email}, {"password", password}, {"returnSecureToken", true}})
                            .at("idToken")
                            .get<std::string>()
                      : std::string();

      std::printf("%s, %s %s; attachment = random bytes, sealed envelope = file + 44 bytes\n", exe.c_str(),
                  sink ? "storage sink" : "storage emulator", storageHost.c_str());
      std::printf("%8s %10s %10s %12s %12s %10s %8s\n", "size", "idle RSS", "peak", "peak-idle", "bridge up", "curl up",
                  "ratio");
      int patient = 100;
      for (std::uint64_t mb : sizesMb) {
        if (status != 0) break;
        if (!sink && mb > 120) {
          std::printf("%5llu MB skipped: the storage emulator takes no body above 130 MB (use --sink)\n",
                      static_cast<unsigned long long>(mb));
          continue;
        }
        const std::string name = "anhang-" + std::to_string(mb) + ".bin";
        const fs::path attachment = dir / name;
        writeRandomFile(attachment, mb << 20);
        std::this_thread::sleep_for(2s);
        const pid_t pid = bridge.pid();
        std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
        const long idle = statusKb(pid, "VmRSS");
        mark = log.size();
        dropRecord(dir / "home/GDT/in", "patient-" + std::to_string(mb), std::to_string(++patient), attachment);
        auto started = log.waitFor(mark, {"Lade verschlüsselte Datei " + name + " hoch...", "Fehler beim Verarbeiten"});
        auto uploaded = started && started->first == 0
                            ? log.waitFor(mark, {"Datei erfolgreich hochgeladen und verschlüsselt: " + name,
                                                 "Fehler beim Verarbeiten"})
                            : std::nullopt;
        auto filed = uploaded && uploaded->first == 0
                         ? log.waitFor(mark, {"sicher verschlüsselt an Velantrix übergeben."})
                         : std::nullopt;
        if (!filed) {
          fail("the attachment did not go through", mark);
          break;
        }
        const long peak = statusKb(pid, "VmHWM");
        const double bridgeSeconds = std::chrono::duration<double>(uploaded->second - started->second).count();

        // An envelope of the same file and size through curl to the same emulator (sealed under a
        // key of the bench's own: the practice key stays in the bridge's keyring).
        const fs::path envelope = dir / (name + ".sealed");
        writeEnvelope(attachment, envelope, "bench-key-" + std::to_string(mb));
        const std::string url = "http://" + storageHost + "/v0/b/" + kBucket +
                                "/o?name=" + vx::core::encodeUriComponent("bench/curl-" + name);
        auto curlStart = Clock::now();
        int curlStatus =
            run({"curl", "-s", "-f", "-o", "/dev/null", "-T", envelope.string(), "-X", "POST", "-H",
                 "Content-Type: application/octet-stream", "-H", "Authorization: Firebase " + idToken, url});
        const double curlSeconds = std::chrono::duration<double>(Clock::now() - curlStart).count();
        if (curlStatus != 0) {
          fail("curl could not upload the envelope", mark);
          break;
        }
        std::printf("%5llu MB %7.1f MB %7.1f MB %9.1f MB %10.2f s %8.2f s %8.2f\n", static_cast<unsigned long long>(mb),
                    idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0, bridgeSeconds, curlSeconds,
                    bridgeSeconds / curlSeconds);
        std::fflush(stdout);
        fs::remove(attachment);
        fs::remove(envelope);
      }
      run({exe, "signout"});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
  }
  emulators.terminate();
  fs::remove_all(dir);
  return status;
}
