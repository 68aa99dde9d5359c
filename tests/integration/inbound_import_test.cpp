// The inbound road with the real parts: files written into a real directory, the host's own
// watcher (inotify) and file commands, the watcher loop and the import pipeline on the core
// thread, and the reference practice backend over HTTP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/cloud/pvs_api.h"
#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "core/sync/inbound_watcher_loop.h"
#include "host/app/host_ports.h"
#include "host/charset/gdt_charset.h"
#include "host/files/file_attachment_source.h"
#include "tests/support/core_thread.h"
#include "tests/support/fake_hosted_services.h"
#include "tests/support/gdt_records.h"
#include "tests/support/practice_backend.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kEncoding = "IBM850";

// A patient record whose last lines (gender, device code) are missing whenever it is cut short.
std::string record(int patient) {
  return host::encode_gdt_text(kEncoding, test::patientRecord({{"3000", std::to_string(100000 + patient)},
                                                               {"3101", "Müller-" + std::to_string(patient)},
                                                               {"3102", "Jürgen"},
                                                               {"3103", "01.02.1950"},
                                                               {"3110", "1"},
                                                               {"8402", "EKG"}}));
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    ASSERT_GT(n, 0);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class InboundImportTest : public ::testing::Test {
 protected:
  InboundImportTest() {
    fs::create_directories(inbox);
    fs::create_directories(staging);
    runtime.start();
    auto practice = admin("POST", "/admin/practices", Json{{"name", "Praxis Eingang"}});
    auto pin = admin("POST", "/admin/pins", Json{{"practiceId", practice.data["practiceId"]}});
    auto paired = admin("POST", "/api/pvs/pair", Json{{"pin", pin.data["pin"]}, {"deviceId", "desktop-bridge-app"}});
    practiceId = paired.data["practiceId"];
    userId = paired.data["userId"];
    practiceKey = paired.data["practiceKey"];
    loop = std::make_unique<InboundWatcherLoop>(
        InboundWatcherServices{runtime.executor(),
                               ImportServices{host.ports(), api, documents, storage, system_clock(), attachments},
                               [this](std::string) { return key(); }, kDuplicateSuppression, nullptr},
        state);
  }
  ~InboundImportTest() override {
    onCore([this] { loop.reset(); });
    runtime.stop();
  }

  PvsApiResponse admin(const std::string& method, const std::string& endpoint,
                       std::optional<Json> body = std::nullopt) {
    return runtime.run_blocking(api.callPvsApi(endpoint, {method, std::move(body), {}}));
  }
  void onCore(const std::function<void()>& work) { test::on_core(runtime, work); }
  void start() {
    UseGdtWatcherOptions o;
    o.isPaired = true;
    o.practiceId = practiceId;
    o.userId = userId;
    o.gdtInDir = inbox.string();
    o.gdtEncoding = kEncoding;
    o.receiverId = "TOMEDO";
    o.addLog = [this](std::string text, LogLevel level) {
      std::lock_guard lock(mutex);
      log.emplace_back(level, std::move(text));
    };
    onCore([&] { loop->start(o); });
  }

  // The sessions the backend holds for the practice, by patient number; fails the test for a
  // patient filed twice.
  std::map<std::string, Json> sessions() {
    auto listed = admin("GET", "/admin/sessions?practiceId=" + practiceId);
    std::map<std::string, Json> byPatient;
    for (const auto& s : listed.data["sessions"]) {
      Json payload = Json::parse(decryptPvsData(s["encryptedSessionData"].get<std::string>(), practiceKey));
      std::string id = payload["patient"]["id"];
      EXPECT_EQ(byPatient.count(id), 0u) << "patient " << id << " filed twice";
      byPatient[id] = payload;
    }
    return byPatient;
  }
  std::size_t countLogged(LogLevel level, const std::string& prefix) {
    std::lock_guard lock(mutex);
    return std::count_if(log.begin(), log.end(),
                         [&](const auto& e) { return e.first == level && e.second.rfind(prefix, 0) == 0; });
  }
  std::size_t filesLeft() { return std::distance(fs::directory_iterator(inbox), fs::directory_iterator()); }
  bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    return test::eventually(condition, limit);
  }
  void expectWhole(const std::map<std::string, Json>& byPatient) {
    for (const auto& [id, payload] : byPatient) {
      const Json& p = payload["patient"];
      EXPECT_EQ(p["lastName"], "Müller-" + std::to_string(std::stoi(id) - 100000)) << id;
      EXPECT_EQ(p["firstName"], "Jürgen") << id;
      EXPECT_EQ(p["dateOfBirth"], "01021950") << id;
      EXPECT_EQ(p["gender"], "M") << id << ": record cut short";
      EXPECT_EQ(p["deviceCode"], "EKG") << id << ": record cut short";
    }
  }
  asio::awaitable<std::string> key() { co_return practiceKey; }

  test::TempDir dir;
  fs::path inbox = dir / "in";
  fs::path staging = dir / "staging";
  test::PracticeBackend backend{dir / "backend.sqlite"};
  CoreRuntime runtime;
  host::HostPorts host{runtime.executor()};
  HttpClient http;
  PvsApiClient api{http, backend.base()};
  test::FakeDocumentStore documents{runtime.executor()};
  test::FakeFileStorage storage;
  host::FileAttachmentSource attachments;
  InboundWatcherState state;
  std::unique_ptr<InboundWatcherLoop> loop;
  std::string practiceId, userId, practiceKey;
  std::mutex mutex;
  std::vector<std::pair<LogLevel, std::string>> log;
};

// 300 files at once: most written in one go, some written in two parts up to 2 s apart (cut
// inside a line or after one), some renamed in. Exactly 300 whole sessions, each once.
TEST_F(InboundImportTest, ThreeHundredFilesAtOnceGiveThreeHundredWholeSessions) {
  start();
  ASSERT_TRUE(eventually([&] { return countLogged(LogLevel::success, "Verzeichnisüberwachung aktiv auf") == 1; }, 10s));

  constexpr int kFiles = 300, kSlow = 40, kRenamed = 60;
  std::mt19937 random(15);
  std::vector<std::thread> slowWriters;
  for (int i = 0; i < kFiles; ++i) {
    const std::string bytes = record(i);
    const fs::path target = inbox / ("patient_" + std::to_string(i) + ".gdt");
    if (i < kSlow) {
      // Half cut inside a line, half right after one; the pause is 0.3 to 2 s.
      std::size_t cut = i % 2 ? bytes.find("\r\n", bytes.size() / 2) + 2 : bytes.size() / 2 + random() % 10;
      auto pause = std::chrono::milliseconds(300 + random() % 1700);
      slowWriters.emplace_back([=] {
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        writeAll(fd, std::string_view(bytes).substr(0, cut));
        std::this_thread::sleep_for(pause);
        writeAll(fd, std::string_view(bytes).substr(cut));
        ::close(fd);
      });
    } else if (i < kSlow + kRenamed) {
      fs::path temp = staging / target.filename();
      test::write_file(temp, bytes);
      fs::rename(temp, target);
    } else {
      test::write_file(target, bytes);
    }
  }
  for (auto& t : slowWriters) t.join();

  ASSERT_TRUE(eventually([&] { return filesLeft() == 0; }, 120s)) << filesLeft() << " files left";
  // Late events of the same files must not file anything twice.
  std::this_thread::sleep_for(kDuplicateSuppression + 1s);
  auto byPatient = sessions();
  EXPECT_EQ(byPatient.size(), static_cast<std::size_t>(kFiles));
  expectWhole(byPatient);
  EXPECT_EQ(countLogged(LogLevel::success, "Patientenakte"), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(countLogged(LogLevel::error, ""), 0u);
  EXPECT_EQ(countLogged(LogLevel::warning, ""), 0u);
}

TEST_F(InboundImportTest, FilesWaitingBeforeTheStartAreImported) {
  for (int i = 0; i < 12; ++i) test::write_file(inbox / ("wartend_" + std::to_string(i) + ".GDT"), record(i));
  test::write_file(inbox / "notiz.txt", "kein GDT");
  start();
  ASSERT_TRUE(eventually([&] { return filesLeft() == 1; }, 60s));
  auto byPatient = sessions();
  EXPECT_EQ(byPatient.size(), 12u);
  expectWhole(byPatient);
  EXPECT_TRUE(fs::exists(inbox / "notiz.txt"));
}

// A backend that refuses every third upload: exactly those files stay, with the backend's text
// in the log; they are imported when the watcher reports them again (the next start's scan).
TEST_F(InboundImportTest, FilesWhoseUploadFailedStayAndImportWhenReportedAgain) {
  ASSERT_TRUE(admin("POST", "/admin/faults", Json{{"failSessionUploadsEvery", 3}}).ok);
  start();
  ASSERT_TRUE(eventually([&] { return countLogged(LogLevel::success, "Verzeichnisüberwachung aktiv auf") == 1; }, 10s));
  constexpr int kFiles = 30;
  // Renamed in one after another: one report per file, and the backend sees the uploads in order.
  for (int i = 0; i < kFiles; ++i) {
    fs::path temp = staging / ("p" + std::to_string(i) + ".gdt");
    test::write_file(temp, record(i));
    fs::rename(temp, inbox / temp.filename());
    ASSERT_TRUE(eventually(
        [&] {
          return countLogged(LogLevel::success, "Patientenakte") + countLogged(LogLevel::error, "") ==
                 static_cast<std::size_t>(i + 1);
        },
        20s));
  }
  auto filed = sessions();
  EXPECT_EQ(filed.size(), 20u);
  EXPECT_EQ(countLogged(LogLevel::error,
                        "Fehler bei GDT-Importübertragung: Praxis-Backend vorübergehend nicht verfügbar (Testfehler)"),
            10u);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(inbox)) left.insert(entry.path().filename().string());
  std::set<std::string> expectedLeft;
  for (int i = 2; i < kFiles; i += 3) expectedLeft.insert("p" + std::to_string(i) + ".gdt");
  EXPECT_EQ(left, expectedLeft);
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(filed.count(std::to_string(100000 + i)), expectedLeft.count("p" + std::to_string(i) + ".gdt") ? 0u : 1u)
        << i;

  ASSERT_TRUE(admin("POST", "/admin/faults", Json{{"failSessionUploadsEvery", 0}}).ok);
  std::this_thread::sleep_for(kDuplicateSuppression);
  start();  // a restart: its scan reports the files still lying there
  ASSERT_TRUE(eventually([&] { return filesLeft() == 0; }, 60s));
  auto all = sessions();
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kFiles));
  expectWhole(all);
}

// One file as a PVS writes it, code page 850 with umlauts and an attachment, while the hosted
// services are not set up: one pending session whose payload opens with the practice key, the
// failed upload logged, no `files`, the file gone.
TEST_F(InboundImportTest, APatientFileBecomesOnePendingSessionWithoutHostedServices) {
  storage.failUploads = kCloudNotConfiguredText;
  test::write_file(dir / "befund.pdf", "%PDF-1.4");
  start();
  const std::string text = test::patientRecord({{"3000", "4711"},
                                                {"3101", "Größer"},
                                                {"3102", "Ännchen"},
                                                {"3103", "19470529"},
                                                {"3110", "2"},
                                                {"6305", (dir / "befund.pdf").string()}});
  fs::path temp = staging / "patient.gdt";
  test::write_file(temp, host::encode_gdt_text(kEncoding, text));
  fs::rename(temp, inbox / "patient.gdt");

  ASSERT_TRUE(eventually([&] { return filesLeft() == 0; }, 20s));
  auto listed = admin("GET", "/admin/sessions?practiceId=" + practiceId);
  ASSERT_EQ(listed.data["sessions"].size(), 1u);
  const Json& session = listed.data["sessions"][0];
  EXPECT_EQ(session["status"], "pending");
  EXPECT_EQ(session["deviceId"], "desktop-bridge-app");
  EXPECT_EQ(session["userId"], userId);
  EXPECT_EQ(
      decryptPvsData(session["encryptedSessionData"].get<std::string>(), practiceKey),
      R"({"patient":{"id":"4711","lastName":"Größer","firstName":"Ännchen","dateOfBirth":"29051947","gender":"F",)"
      R"("deviceCode":"m","recordType":"6301"}})");
  EXPECT_EQ(countLogged(LogLevel::error, "Fehler beim Verarbeiten von Datei-Anhang " + (dir / "befund.pdf").string() +
                                             ": " + kCloudNotConfiguredText),
            1u);
  EXPECT_EQ(countLogged(LogLevel::info, "Neue GDT-Datei erkannt: " + (inbox / "patient.gdt").string()), 1u);
}

}  // namespace
}  // namespace vx::core
