// The running headless bridge against the hosted-service emulators (sign-in, documents, file
// storage) and the reference practice backend, signed in as a practice user: a file dropped into
// the inbound directory lands in the document store with its attachment in storage, and a session
// completed in the document store is exported through the live query and marked synced there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "core/crypto/pvs_envelope.h"
#include "core/runtime/clock.h"
#include "host/charset/gdt_charset.h"
#include "tests/support/bridge_environment.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/gdt_records.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// Each test gets a bridge that is freshly started, paired and signed in, on a document store that
// has been cleared.
class HostedBridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The shared emulators are started once for the whole suite, and only when Firestore is
    // available; each test's SetUp checks again.
    if (!EmulatorSuite::firestoreUnavailable()) sharedEmulators();
  }

  void SetUp() override {
    VX_REQUIRE_FIRESTORE_EMULATOR();
    // Clearing the documents first lets the tests assert that exactly one session document exists.
    emulators().clearDocuments();
    // The emulator variables are set before start_bridge, so the started bridge process gets them.
    for (const auto& [name, value] : emulators().environment()) env.set_env(name, value);
    bridge = env.start_bridge();
    ASSERT_TRUE(env.pair());
    // Waiting for the watcher line keeps the order of steps: the bridge is paired and watching
    // before the user signs in.
    ASSERT_TRUE(bridge->wait_for("Verzeichnisüberwachung aktiv auf"));
    const std::string email = "praxis-" + env.practiceId + "@example.org";
    emulators().createUser(email, "geheim-123456");
    ProcessOptions with_password;
    // signin reads the password from stdin; the newline ends that input line.
    with_password.stdin_data = "geheim-123456\n";
    ProcessResult signin = run_bridge({"signin", email}, with_password);
    ASSERT_EQ(signin.exit_code, 0) << signin.err;
    // The loops restart for the signed-in user; the watcher reports again once it runs for them.
    ASSERT_TRUE(bridge->wait_for("Erfolgreich eingeloggt als: " + email));
    // The watcher line seen above came from before the sign-in, so the status is polled until
    // isWatching reports the loops running again.
    ASSERT_TRUE(wait_until(*bridge, [&] { return env.status().value("isWatching", false); }, 10s));
  }

  static EmulatorSuite& emulators() { return sharedEmulators(); }
  std::string sessions_collection() const { return "practices/" + env.practiceId + "/pvsSessions"; }

  BridgeEnvironment env;
  std::unique_ptr<BridgeRun> bridge;
};

TEST_F(HostedBridgeTest, ADroppedFileIsSavedDirectlyWithItsAttachmentInStorage) {
  const fs::path attachment = env.dir / "anhaenge" / "befund.pdf";
  fs::create_directories(attachment.parent_path());
  write_file(attachment, "%PDF-1.4 Befund der Lungenfunktion");
  const fs::path file = env.in() / "patient.gdt";
  // The record is encoded in IBM850 and holds ü, ö and ß, so the lastName check below proves the
  // bridge decoded that charset. Field 6305 names the attachment by its full path.
  write_file(file, host::encode_gdt_text("IBM850", patientRecord({{"3000", "880011"},
                                                                   {"3101", "Größe-Müller"},
                                                                   {"3102", "Jürgen"},
                                                                   {"3103", "01021950"},
                                                                   {"3110", "1"},
                                                                   {"6305", attachment.string()}})));

  // The log shows only the last three digits of the patient id 880011, as ***011.
  ASSERT_TRUE(bridge->wait_for("Patientenakte (ID: ***011) sicher verschlüsselt an Velantrix übergeben.", 0, 30s));
  EXPECT_TRUE(bridge->wait_for("Datei erfolgreich hochgeladen und verschlüsselt: befund.pdf"));
  // A count of zero rules out a failed direct sync, which the success line alone would not show.
  EXPECT_EQ(bridge->count("Firestore Direct Sync fehlgeschlagen"), 0u);

  auto documents = emulators().listDocuments(sessions_collection());
  ASSERT_EQ(documents.size(), 1u);
  // There is exactly one document, and its key must equal the sessionId field stored inside it.
  const auto& [sessionId, session] = *documents.begin();
  EXPECT_EQ(session["status"], "pending");
  EXPECT_EQ(session["sessionId"], sessionId);
  // The session data are stored encrypted, so the patient and the file list can only be checked
  // after decrypting with the practice key.
  Json payload = Json::parse(core::decryptPvsData(session["encryptedSessionData"].get<std::string>(), env.practiceKey));
  EXPECT_EQ(payload["patient"]["id"], "880011");
  EXPECT_EQ(payload["patient"]["lastName"], "Größe-Müller");
  ASSERT_EQ(payload["files"].size(), 1u) << payload.dump();
  const Json& listed = payload["files"][0];
  EXPECT_EQ(listed["name"], "befund.pdf");
  EXPECT_EQ(listed["mimeType"], "application/pdf");
  const std::string storagePath = listed["storagePath"];
  // The storage path is the session's document path followed by /files/ and the file name.
  EXPECT_EQ(storagePath, sessions_collection() + "/" + sessionId + "/files/befund.pdf");

  auto stored = emulators().storageBytes(storagePath);
  ASSERT_TRUE(stored);
  // The stored attachment is encrypted as well; a value from decryptPvsFile and matching bytes
  // show that it opens with the same practice key.
  auto opened = core::decryptPvsFile(std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()),
                                     env.practiceKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), "%PDF-1.4 Befund der Lungenfunktion");

  // The document client came from its own module, which only a bridge with a project opens.
  EXPECT_THAT(read_file("/proc/" + std::to_string(bridge->process().pid()) + "/maps"),
              HasSubstr("libvelantrix-hosted.so"));

  // The direct save was enough: the practice backend got no session, and the file is gone.
  EXPECT_TRUE(env.sessions().empty());
  // The removal of the inbound file is polled for up to 5 s instead of being checked once.
  EXPECT_TRUE(wait_until(*bridge, [&] { return !fs::exists(file); }, 5s));
}

// With a limit of 2 MB: an attachment of several upload pieces arrives whole and opens to its
// bytes; one just over the limit is left out with the reason, and the session is saved without it.
class HostedBridgeLimitTest : public HostedBridgeTest {
 protected:
  void SetUp() override {
    // The limit is set before the base SetUp starts the bridge, so the bridge starts with it.
    env.set_env("VELANTRIX_MAX_ATTACHMENT_MB", "2");
    HostedBridgeTest::SetUp();
  }
};

TEST_F(HostedBridgeLimitTest, AnAttachmentOfManyPiecesArrivesWholeAndOneOverTheLimitIsLeftOut) {
  fs::create_directories(env.dir / "anhaenge");
  // gross is 2 MiB plus one byte ((2 << 20) + 1 = 2097153), just over the 2 MB limit.
  std::string serie, gross((std::size_t{2} << 20) + 1, 'x');
  std::mt19937 random(11);
  // serie holds (3 << 19) + 7 = 1572871 bytes from a generator with a fixed seed. This is under
  // the limit, spans several upload pieces, and the random content means a misplaced piece cannot
  // match.
  for (std::size_t i = 0; i < (std::size_t{3} << 19) + 7; ++i) serie.push_back(static_cast<char>(random()));
  write_file(env.dir / "anhaenge" / "serie.bin", serie);
  write_file(env.dir / "anhaenge" / "gross.bin", gross);
  const fs::path file = env.in() / "patient.gdt";
  write_file(file,
             host::encode_gdt_text("IBM850", patientRecord({{"3000", "880022"},
                                                            {"3101", "Muster"},
                                                            {"6305", (env.dir / "anhaenge/gross.bin").string()},
                                                            {"6305", (env.dir / "anhaenge/serie.bin").string()}})));

  ASSERT_TRUE(bridge->wait_for("Patientenakte (ID: ***022) sicher verschlüsselt an Velantrix übergeben.", 0, 30s));
  // The oversized file must be reported once, in a single error line that names its path.
  EXPECT_EQ(bridge->count("Fehler beim Verarbeiten von Datei-Anhang " + (env.dir / "anhaenge/gross.bin").string() +
                          ": Die Datei ist mit 3 MB zu groß (höchstens 2 MB erlaubt) und wird nicht übertragen."),
            1u);
  EXPECT_EQ(bridge->count("Datei erfolgreich hochgeladen und verschlüsselt: serie.bin"), 1u);

  auto documents = emulators().listDocuments(sessions_collection());
  ASSERT_EQ(documents.size(), 1u);
  Json payload = Json::parse(
      core::decryptPvsData(documents.begin()->second["encryptedSessionData"].get<std::string>(), env.practiceKey));
  ASSERT_EQ(payload["files"].size(), 1u) << payload.dump();
  EXPECT_EQ(payload["files"][0]["name"], "serie.bin");
  // sizeBytes records the plain size, 1572871, not the size of the stored object.
  EXPECT_EQ(payload["files"][0]["sizeBytes"], serie.size());
  auto stored = emulators().storageBytes(payload["files"][0]["storagePath"].get<std::string>());
  ASSERT_TRUE(stored);
  // The stored object must be exactly 44 bytes longer than the plain data, so no piece was stored
  // twice or dropped.
  EXPECT_EQ(stored->size(), serie.size() + 44);
  auto opened = core::decryptPvsFile(std::span(reinterpret_cast<const std::uint8_t*>(stored->data()), stored->size()),
                                     env.practiceKey);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::string(opened->begin(), opened->end()) == serie) << "the attachment opens to its bytes";
  // No storage object exists for gross.bin, so it was left out before upload and not only omitted
  // from the file list.
  EXPECT_FALSE(emulators().storageObject(sessions_collection() + "/" + documents.begin()->first + "/files/gross.bin"));
}

// The session exists only in the document store, so the backend's poller cannot see it: only the
// live query can bring it to the export directory.
TEST_F(HostedBridgeTest, ASessionCompletedInTheDocumentStoreIsExportedThroughTheLiveQuery) {
  // The single treatment section with code EKG names the export file and comes back later as
  // exportedCodes.
  const Json payload = {{"patient", {{"id", "4711"}, {"lastName", "Muster"}, {"firstName", "Erika"}, {"dateOfBirth", "12031965"}}},
                        {"treatment", {{"sections", {{{"code", "EKG"}}}}}}};
  const std::string now = core::format_iso_utc(core::system_clock().now());
  const auto nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The document is written straight into the emulator, already completed and encrypted with the
  // practice key, without passing through the backend.
  emulators().writeDocument(sessions_collection() + "/cloud-1",
                            nlohmann::ordered_json{{"sessionId", "cloud-1"},
                                                   {"deviceId", "velantrix-cloud"},
                                                   {"status", "completed"},
                                                   {"createdAt", now},
                                                   {"updatedAt", now},
                                                   {"encryptedSessionData", core::encryptPvsData(payload.dump(), env.practiceKey)},
                                                   {"exportTimestamp", nowMs}});

  // Returns the first .gdt file in the export directory, or an empty path while there is none.
  auto exported = [&] {
    for (const auto& entry : fs::directory_iterator(env.out()))
      if (entry.path().extension() == ".gdt") return entry.path();
    return fs::path();
  };
  ASSERT_TRUE(wait_until(*bridge, [&] { return !exported().empty(); }, 20s));
  EXPECT_THAT(exported().filename().string(), ::testing::EndsWith("_EKG.gdt"));
  EXPECT_THAT(read_file(exported()), HasSubstr("4711"));

  // readDocument may return nothing, and value_or(Json()) turns that into a failed status
  // comparison, so polling goes on until the bridge marks the document synced.
  ASSERT_TRUE(wait_until(*bridge, [&] { return emulators().readDocument(sessions_collection() + "/cloud-1").value_or(Json())["status"] == "synced"; }, 10s));
  auto synced = *emulators().readDocument(sessions_collection() + "/cloud-1");
  EXPECT_EQ(synced["exportedCodes"], Json::array({"EKG"}));
  EXPECT_TRUE(bridge->wait_for("Session cloud-1 in Cloud erfolgreich synchronisiert."));
  // The practice backend holds no sessions, so the export came only through the live query.
  EXPECT_TRUE(env.sessions().empty()) << "the backend never knew the session";
}

}  // namespace
}  // namespace vx::test
