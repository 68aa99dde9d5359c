/*
 * Drives processImportGdtFile on a started CoreRuntime and checks how one GDT file becomes an
 * encrypted pending session. The evidence is the log lines, the saved session envelopes and the
 * fake storage. The fixture wires GdtImportDependencies to the host's real file commands on a
 * temporary directory. It records direct and backend saves in two lists that can each be made to
 * fail, and replaces sleeping with a recorder whose hook can rewrite the file between reads. The
 * tests cover attachments, their size limit and piecewise reading, the direct-to-backend fallback,
 * refused and half-written records, device codes, and a deletion that keeps a newer record. The
 * naming helpers are tested last.
 */
#include "core/sync/import_pipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/crypto/pvs_envelope.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/manual_clock.h"
#include "host/app/host_ports.h"
#include "host/charset/gdt_charset.h"
#include "host/commands/host_commands.h"
#include "host/files/file_attachment_source.h"
#include "host/files/file_system.h"
#include "tests/support/fake_attachment_source.h"
#include "tests/support/fake_hosted_services.h"
#include "tests/support/gdt_records.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::pair<LogLevel, std::string>>;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// One key both seals the session and attachments in the pipeline and opens them in the checks.
// Only the match between the two matters.
const std::string kKey = "praxis-schluessel-fuer-tests";

// The pipeline on the core thread, reading and deleting real files through the host's own
// commands; the saves and the upload are recorded, the waits are instant and recorded.
class ImportPipelineTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the runtime exists when it is started. Every test
  // can call run_blocking or run_on_core at once.
  ImportPipelineTest() { runtime.start(); }

  // Builds a complete dependency set; receiver and encoding are the two values tests vary. The
  // file lambdas hold the HostFiles port by reference, so the set is usable only while this
  // fixture lives. The direct Firestore save is set only when signedIn is true, which is how a
  // signed-out user is modelled.
  GdtImportDependencies deps(std::optional<std::string> receiver = "TOMEDO", std::string encoding = "UTF-8") {
    GdtImportDependencies d;
    d.practiceId = "p1";
    d.userId = "u1";
    d.practiceKey = kKey;
    d.receiverId = std::move(receiver);
    d.gdtEncoding = std::move(encoding);
    HostFiles& api = host.ports().files;
    d.readGdtFile = [&api](std::string p, std::string e) { return api.read_gdt_file(std::move(p), std::move(e)); };
    d.attachments = &attachments;
    d.deleteGdtFile = [&api](std::string p) { return api.delete_gdt_file(std::move(p)); };
    d.fileStatus = [&api](std::string p) { return api.file_status(std::move(p)); };
    d.deleteGdtFileIfUnchanged = [&api](std::string p, FileStatus expected) {
      return api.delete_gdt_file_if_unchanged(std::move(p), expected);
    };
    // Uploads go to FakeFileStorage, which keeps path, content type and the sealed bytes so the
    // checks can decrypt them.
    d.uploadEncryptedFile = [this](std::string p, std::shared_ptr<ByteSource> b, std::string t) {
      return storage.upload(std::move(p), std::move(b), std::move(t));
    };
    if (signedIn)
      d.saveSessionDirectFirestore = [this](std::string s, std::string e) { return save(direct, directFails, s, e); };
    // The backend save is always present, so every import that gets this far has somewhere to
    // save.
    d.saveSessionRestApi = [this](std::string s, std::string e) { return save(rest, restFails, s, e); };
    d.addLog = [this](std::string text, LogLevel level) { log.emplace_back(level, std::move(text)); };
    // Waits are recorded, not slept. The tests below expect 400 ms before the first read and 300
    // ms before each re-read.
    d.sleep = [this](std::chrono::milliseconds ms) { return wait(ms); };
    d.clock = &clock;
    return d;
  }

  GdtImportResult import(const fs::path& file, GdtImportDependencies d) {
    // Blocks the test thread until the import coroutine has finished on the runtime, then returns
    // its result.
    return runtime.run_blocking(processImportGdtFile(file.string(), std::move(d)));
  }
  GdtImportResult import(const fs::path& file) { return import(file, deps()); }

  // Writes the text into the temporary directory and returns its path. A later drop under the same
  // name overwrites it, which the looping tests rely on when a refused file stays behind.
  fs::path drop(const std::string& name, const std::string& text) {
    fs::path file = dir / name;
    test::write_file(file, text);
    return file;
  }

  // The payload of the one session saved.
  nlohmann::json savedPayload() {
    // Takes the direct list when it has an entry, else the backend list. The EXPECT also makes
    // each caller check that exactly one session was saved across both.
    auto& saves = direct.empty() ? rest : direct;
    EXPECT_EQ(direct.size() + rest.size(), 1u);
    if (saves.empty()) return nullptr;
    // decryptPvsData opens the envelope with the test key and gives back the JSON text the
    // pipeline sealed.
    return nlohmann::json::parse(decryptPvsData(saves.back().second, kKey));
  }
  std::string savedPayloadText() {
    auto& saves = direct.empty() ? rest : direct;
    // The same lookup as raw text, for byte-exact checks of key order and escaping. It does not
    // check the count.
    return saves.empty() ? std::string() : decryptPvsData(saves.back().second, kKey);
  }

  test::TempDir dir;
  CoreRuntime runtime;
  host::HostPorts host{runtime.executor()};
  ManualClock clock;
  test::FakeFileStorage storage;
  host::FileAttachmentSource attachments;
  // Each entry is the session id with its envelope: direct for the Firestore path, rest for the
  // backend.
  std::vector<std::pair<std::string, std::string>> direct, rest;  // session id, envelope
  // When set, the matching save fails with this text instead of recording.
  std::optional<std::string> directFails, restFails;
  bool signedIn = false;
  Log log;
  std::vector<std::chrono::milliseconds> waits;
  // Called from each recorded wait with its duration, so a test can change the file between two
  // reads.
  std::function<void(std::chrono::milliseconds)> atWait;

 private:
  // The body shared by both saves: a set failure text wins, otherwise the pair is stored.
  asio::awaitable<Result<void>> save(std::vector<std::pair<std::string, std::string>>& into,
                                     std::optional<std::string> fails, std::string sessionId, std::string envelope) {
    if (fails) co_return Result<void>::failure(*fails);
    into.emplace_back(std::move(sessionId), std::move(envelope));
    co_return Result<void>::success();
  }
  asio::awaitable<void> wait(std::chrono::milliseconds ms) {
    waits.push_back(ms);
    if (atWait) atWait(ms);
    co_return;
  }
};

// Traced through the saved payload below: 3000 becomes id, masked as ***711, and 3101 becomes
// lastName. 3102 becomes firstName, 3103 becomes dateOfBirth reordered from 19470529 to 29051947,
// and 3110 with value 2 becomes gender F.
const test::GdtFields kMueller = {
    {"3000", "4711"}, {"3101", "M\u00fcller"}, {"3102", "Ren\u00da"}, {"3103", "19470529"}, {"3110", "2"}};

TEST_F(ImportPipelineTest, ARecordWithAttachmentsBecomesAPendingSessionAndTheFileGoes) {
  signedIn = true;
  fs::create_directory(dir / "sub");
  const std::string pdf = "%PDF-1.4 Befund \x01\x02\xff";
  test::write_file(dir / "Scan.PDF", pdf);
  test::GdtFields fields = kMueller;
  fields.push_back({"8402", "BES"});
  // Three attachment fields: a directory, a missing file and a real one. The first two are logged
  // as errors and skipped, yet the import still succeeds.
  for (auto name : {"sub/", "fehlt.pdf", "Scan.PDF"}) fields.push_back({"6305", (dir / name).string()});
  fs::path file = drop("patient.gdt", test::patientRecord(fields));

  GdtImportResult result = import(file);

  ASSERT_TRUE(result.success) << result.error;
  // Session ids are lower-case version-4 UUIDs: the 4 marks the version and [89ab] the variant.
  EXPECT_TRUE(std::regex_match(result.sessionId,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(result.fileDeleted);
  EXPECT_FALSE(fs::exists(file));
  // One 400 ms wait before the first read and no re-read, since the record was whole at once.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{400ms}));
  const std::string files = "practices/p1/pvsSessions/" + result.sessionId + "/files/";
  // The read line names each file through attachmentFileName, so the directory path sub/ shows as
  // "attachment". The error lines carry the full path and the OS message.
  const Log expected = {
      {LogLevel::info, "Patientendaten eingelesen (Satzart 6301, ID: ***711)"},
      {LogLevel::info, "Gefundene Datei-Anhänge im GDT-Record: 3"},
      {LogLevel::info, "Lese Datei für E2EE-Verschlüsselung: attachment"},
      {LogLevel::error,
       "Fehler beim Verarbeiten von Datei-Anhang " + (dir / "sub/").string() + ": Is a directory (os error 21)"},
      {LogLevel::info, "Lese Datei für E2EE-Verschlüsselung: fehlt.pdf"},
      {LogLevel::error, "Fehler beim Verarbeiten von Datei-Anhang " + (dir / "fehlt.pdf").string() +
                            ": No such file or directory (os error 2)"},
      {LogLevel::info, "Lese Datei für E2EE-Verschlüsselung: Scan.PDF"},
      {LogLevel::info, "Lade verschlüsselte Datei Scan.PDF hoch..."},
      {LogLevel::success, "Datei erfolgreich hochgeladen und verschlüsselt: Scan.PDF"},
      {LogLevel::success, "Patientenakte (ID: ***711) sicher verschlüsselt an Velantrix übergeben."},
      {LogLevel::info, "Lokale GDT-Datei entfernt: " + file.string()},
  };
  EXPECT_EQ(log, expected);

  ASSERT_EQ(direct.size(), 1u);
  EXPECT_TRUE(rest.empty()) << "the direct save worked: no backend upload";
  EXPECT_EQ(direct[0].first, result.sessionId);
  // Only the readable attachment is listed. Its storage path is the session's files folder plus
  // the name, sizeBytes is the plain size, and 8402 became deviceCode.
  EXPECT_EQ(savedPayloadText(),
            R"({"patient":{"id":"4711","lastName":"Müller","firstName":"René","dateOfBirth":"29051947","gender":"F",)"
            R"("deviceCode":"BES","recordType":"6301"},"files":[{"name":"Scan.PDF","storagePath":")" +
                files + R"(Scan.PDF","mimeType":"application/pdf","sizeBytes":)" + std::to_string(pdf.size()) + "}]}");

  ASSERT_EQ(storage.uploads.size(), 1u);
  EXPECT_EQ(storage.uploads[0].path, files + "Scan.PDF");
  EXPECT_EQ(storage.uploads[0].contentType, "application/pdf");
  // The stored bytes are a sealed file envelope. Opening it with the practice key must give the
  // PDF byte for byte, including its non-ASCII bytes.
  auto opened = decryptPvsFile(storage.uploads[0].bytes, kKey);
  ASSERT_TRUE(opened);
  EXPECT_EQ(std::string(opened->begin(), opened->end()), pdf);
}

TEST_F(ImportPipelineTest, ARecordWithoutAttachmentsHasNoFilesAndNoAttachmentLines) {
  fs::path file = drop("p.gdt", test::patientRecord({{"3000", "12"}, {"3101", "Meier"}}));
  GdtImportResult result = import(file);
  ASSERT_TRUE(result.success);
  const Log expected = {
      {LogLevel::info, "Patientendaten eingelesen (Satzart 6301, ID: ***12)"},
      {LogLevel::success, "Patientenakte (ID: ***12) sicher verschlüsselt an Velantrix übergeben."},
      {LogLevel::info, "Lokale GDT-Datei entfernt: " + file.string()},
  };
  EXPECT_EQ(log, expected);
  // Missing fields become empty strings and gender U, and the TOMEDO receiver gives deviceCode m.
  // Without attachments the payload has no files key at all.
  EXPECT_EQ(savedPayloadText(), R"({"patient":{"id":"12","lastName":"Meier","firstName":"","dateOfBirth":"",)"
                                R"("gender":"U","deviceCode":"m","recordType":"6301"}})");
}

// Without a signed-in user there is no direct save: the backend takes the session at once, no
// warning; the upload of attachments is attempted all the same.
TEST_F(ImportPipelineTest, WithoutASignedInUserTheBackendSavesAndTheUploaderIsStillCalled) {
  test::write_file(dir / "bild.jpeg", "jpeg");
  test::GdtFields fields = kMueller;
  // A 6302 field is read as an attachment just as 6305 is above.
  fields.push_back({"6302", (dir / "bild.jpeg").string()});
  GdtImportResult result = import(drop("p.gdt", test::patientRecord(fields)));
  ASSERT_TRUE(result.success);
  EXPECT_TRUE(direct.empty());
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].first, result.sessionId);
  ASSERT_EQ(storage.uploads.size(), 1u);
  EXPECT_EQ(storage.uploads[0].contentType, "image/jpeg");
  // No warning, because no direct save was tried; compare the fallback test below, which logs one.
  for (const auto& [level, text] : log) EXPECT_NE(level, LogLevel::warning) << text;
}

// Attachments above the limit are left out before a byte of them is read, with the reason in
// the log; the session is saved with the others. A file of exactly the limit goes through.
TEST_F(ImportPipelineTest, AnAttachmentOverTheLimitIsLeftOutAndTheSessionSavedWithoutIt) {
  // One MiB. The limit and the MB figures in the log count in units of 2^20 bytes.
  constexpr std::uint64_t kMb = std::uint64_t{1} << 20;
  struct File {
    const char* path;
    std::uint64_t size;
    bool taken;
  };
  struct Case {
    std::optional<std::uint64_t> maxMb;  // none: the default
    std::vector<File> files;
    std::vector<std::string> refusals;
  };
  // First case: 513 MiB against the default of 512. Second case: 2 MiB plus one byte against a
  // limit of 2 is reported as 3 MB, so the size is rounded up, while exactly 2 MiB passes.
  const Case cases[] = {
      {std::nullopt,
       {{"/scan/riesig.pdf", 513 * kMb, false}, {"/scan/klein.pdf", 1000, true}},
       {"/scan/riesig.pdf: Die Datei ist mit 513 MB zu groß (höchstens 512 MB erlaubt)"}},
      {2,
       {{"/scan/knapp.pdf", 2 * kMb + 1, false}, {"/scan/grenze.pdf", 2 * kMb, true}},
       {"/scan/knapp.pdf: Die Datei ist mit 3 MB zu groß (höchstens 2 MB erlaubt)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0].path);
    log.clear();
    rest.clear();
    storage.uploads.clear();
    test::FakeAttachmentSource files;
    test::GdtFields fields = kMueller;
    for (const File& f : c.files) {
      test::FakeAttachmentSource::File file;
      file.size = f.size;
      // A file over the limit must not be read at all.
      if (!f.taken) file.failFrom = 0;
      // Each fake file gets its own attachment field in the record, in the order of the case's
      // list.
      files.add(f.path, file);
      fields.push_back({"6305", f.path});
    }
    GdtImportDependencies d = deps();
    d.attachments = &files;
    if (c.maxMb) d.maxAttachmentMb = *c.maxMb;
    fs::path record = drop("p.gdt", test::patientRecord(fields));

    GdtImportResult result = import(record, std::move(d));

    ASSERT_TRUE(result.success) << result.error;
    EXPECT_FALSE(fs::exists(record));
    std::vector<std::string> errors;
    for (const auto& [level, text] : log)
      if (level == LogLevel::error) errors.push_back(text);
    ASSERT_EQ(errors.size(), c.refusals.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
      // Each refusal starts with the path and the size text and ends with the hint naming
      // VELANTRIX_MAX_ATTACHMENT_MB.
      EXPECT_TRUE(errors[i].starts_with("Fehler beim Verarbeiten von Datei-Anhang " + c.refusals[i])) << errors[i];
      EXPECT_TRUE(
          errors[i].ends_with(" Bitte eine kleinere Datei anhängen oder die Grenze mit "
                              "VELANTRIX_MAX_ATTACHMENT_MB anheben."))
          << errors[i];
    }
    Json listed = savedPayload()["files"];
    ASSERT_EQ(listed.size(), 1u);
    ASSERT_EQ(storage.uploads.size(), 1u);
    for (const File& f : c.files) {
      if (!f.taken) continue;
      EXPECT_EQ(listed[0]["name"], attachmentFileName(f.path));
      EXPECT_EQ(listed[0]["sizeBytes"], f.size);
      // The stored object is the plain size plus the envelope overhead that pvsFileEnvelopeSize
      // computes.
      EXPECT_EQ(storage.uploads[0].bytes.size(), pvsFileEnvelopeSize(f.size));
    }
  }
}

// An attachment is read and sealed piece by piece while it is uploaded, never on the core thread
// and never whole; without an uploader it is still read through, so an unreadable file is
// reported either way. A file that fails midway or is cut short is left out with its reason.
TEST_F(ImportPipelineTest, AttachmentsAreReadInPiecesOffTheCoreThread) {
  // Three MiB and 17 bytes: several pieces of under one MiB each, with an uneven tail.
  constexpr std::uint64_t kSize = (std::uint64_t{3} << 20) + 17;
  // The core thread's id, taken on that thread, so that reads there can be recognised.
  const std::thread::id coreThread = runtime.run_on_core([] { return std::this_thread::get_id(); });
  for (bool withUploader : {true, false}) {
    SCOPED_TRACE(withUploader ? "uploaded" : "no uploader");
    log.clear();
    rest.clear();
    storage.uploads.clear();
    test::FakeAttachmentSource files;
    test::FakeAttachmentSource::File serie, defekt, gekuerzt;
    serie.size = defekt.size = gekuerzt.size = kSize;
    // defekt fails at half its size, and gekuerzt claims kSize but ends one byte short.
    defekt.failFrom = kSize / 2;
    gekuerzt.endsAt = kSize - 1;
    files.add("/scan/serie.bin", serie);
    files.add("/scan/defekt.bin", defekt);
    files.add("/scan/gekuerzt.bin", gekuerzt);
    test::GdtFields fields = kMueller;
    // The failing file comes first, so the good one is read after a failure. The errors appear in
    // field order.
    for (const char* path : {"/scan/defekt.bin", "/scan/serie.bin", "/scan/gekuerzt.bin"})
      fields.push_back({"6302", path});
    GdtImportDependencies d = deps();
    d.attachments = &files;
    // Without an uploader the files are still read through, so the same two errors must appear.
    if (!withUploader) d.uploadEncryptedFile = nullptr;

    GdtImportResult result = import(drop("p.gdt", test::patientRecord(fields)), std::move(d));

    ASSERT_TRUE(result.success) << result.error;
    std::vector<std::string> errors;
    for (const auto& [level, text] : log)
      if (level == LogLevel::error) errors.push_back(text);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Fehler beim Verarbeiten von Datei-Anhang /scan/defekt.bin: Input/output error (os error 5)",
                          "Fehler beim Verarbeiten von Datei-Anhang /scan/gekuerzt.bin: Die Datei wurde während des "
                          "Lesens gekürzt und wird nicht übertragen. Bitte die Datei erneut ablegen.",
                      }));
    Json listed = savedPayload()["files"];
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "serie.bin");
    EXPECT_EQ(listed[0]["sizeBytes"], kSize);

    EXPECT_FALSE(files.readThreads().empty());
    EXPECT_FALSE(files.readThreads().contains(coreThread));
    // No single read reaches one MiB, so the three-MiB file cannot have been read in one go.
    EXPECT_LT(files.largestRead(), std::size_t{1} << 20) << "read in pieces, never whole";
    if (!withUploader) {
      EXPECT_TRUE(storage.uploads.empty());
      continue;
    }
    ASSERT_EQ(storage.uploads.size(), 1u);
    auto opened = decryptPvsFile(storage.uploads[0].bytes, kKey);
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->size(), kSize);
    bool same = true;
    // madeByte gives the fake's content at each offset. Equality at every offset shows the pieces
    // were sealed complete and in order.
    for (std::uint64_t i = 0; i < kSize && same; ++i) same = (*opened)[i] == test::FakeAttachmentSource::madeByte(i);
    EXPECT_TRUE(same) << "the upload opens to the file's bytes";
  }
}

// With a failing direct save the pipeline logs a warning right after the patient line and then
// saves through the backend. The file is still deleted.
TEST_F(ImportPipelineTest, AFailingDirectSaveFallsBackToTheBackend) {
  signedIn = true;
  directFails = "Zugriff verweigert";
  fs::path file = drop("p.gdt", test::patientRecord(kMueller));
  GdtImportResult result = import(file);
  ASSERT_TRUE(result.success);
  ASSERT_EQ(rest.size(), 1u);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1],
            (std::pair{LogLevel::warning,
                       std::string("Firestore Direct Sync fehlgeschlagen, nutze REST API: Zugriff verweigert")}));
  EXPECT_EQ(log[2].second, "Patientenakte (ID: ***711) sicher verschlüsselt an Velantrix übergeben.");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(ImportPipelineTest, AFailingBackendSaveKeepsTheFile) {
  for (bool withDirect : {false, true}) {
    SCOPED_TRACE(withDirect);
    log.clear();
    signedIn = withDirect;
    directFails = "offline";
    // Both saves fail, so no save path is left and the backend's text becomes the result's error.
    restFails = "HTTP 503";
    fs::path file = drop("p.gdt", test::patientRecord(kMueller));
    GdtImportResult result = import(file);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "HTTP 503");
    EXPECT_TRUE(fs::exists(file));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (std::pair{LogLevel::error, std::string("Fehler bei GDT-Importübertragung: HTTP 503")}));
    // Signed in: patient line, fallback warning and error. Signed out: the patient line and the
    // error only.
    EXPECT_EQ(log.size(), withDirect ? 3u : 2u);
    for (const auto& [level, text] : log) EXPECT_NE(level, LogLevel::success) << text;
  }
}

TEST_F(ImportPipelineTest, RecordsWithoutPatientNumberOrLastNameAreRefusedAndKept) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"no last name", test::patientRecord({{"3000", "4711"}, {"3102", "Anna"}})},
      {"no patient number", test::patientRecord({{"3101", "Meier"}})},
      {"blank number", test::patientRecord({{"3000", "   "}, {"3101", "Meier"}})},
      {"empty file", ""},
      {"white space only", " \r\n\t"},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    log.clear();
    waits.clear();
    fs::path file = drop("p.gdt", text);
    GdtImportResult result = import(file);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "missing_patient_data");
    EXPECT_EQ(
        log,
        (Log{{LogLevel::warning, "Ungültiges GDT-Datenformat (Patienten-ID oder Nachname fehlt): " + file.string()}}));
    EXPECT_TRUE(fs::exists(file));
    // Only the empty and whitespace-only texts contain no '3', since every record has a field
    // number. Only those get a second read after 300 ms before being refused.
    bool blank = text.find("3") == std::string::npos;
    const std::vector<std::chrono::milliseconds> expectedWaits = blank ? std::vector{400ms, 300ms} : std::vector{400ms};
    EXPECT_EQ(waits, expectedWaits) << "an empty text is read once more";
  }
  // No refused record reaches either save or the storage.
  EXPECT_TRUE(direct.empty() && rest.empty() && storage.uploads.empty());
}

TEST_F(ImportPipelineTest, AFileEmptyAtTheFirstReadAndCompleteAtTheSecondIsImported) {
  fs::path file = drop("p.gdt", "");
  atWait = [&](std::chrono::milliseconds ms) {
    // The record appears only at the 300 ms wait, so the import succeeds only if it reads again
    // after that wait.
    if (ms == 300ms) test::write_file(file, test::patientRecord(kMueller));
  };
  GdtImportResult result = import(file);
  EXPECT_TRUE(result.success) << result.error;
  EXPECT_EQ(savedPayload()["patient"]["lastName"], "Müller");
}

// A PVS that pauses while writing leaves half a record: it is read again until it is whole, and
// imported as it stands after the last of the re-reads.
TEST_F(ImportPipelineTest, ARecordStillBeingWrittenIsReadAgainUntilItIsWhole) {
  const std::string whole = test::patientRecord(kMueller);
  // The offset just past the CRLF that ends the last-name line.
  const std::size_t lineEnd = whole.find("\r\n", whole.find("3101")) + 2;
  // One cut splits a line; the other ends on a whole line while the record's declared length is
  // still unmet. Both must count as unfinished.
  const std::vector<std::pair<std::string, std::size_t>> cuts = {
      {"inside the last-name line", whole.find("ller")},
      {"after a whole line, before the rest of the declared length", lineEnd},
  };
  for (const auto& [what, cut] : cuts) {
    SCOPED_TRACE(what);
    waits.clear();
    rest.clear();
    fs::path file = drop("p.gdt", whole.substr(0, cut));
    int settles = 0;
    atWait = [&](std::chrono::milliseconds ms) {
      // The whole record appears at the third 300 ms wait, so the waits are the first 400 ms plus
      // three re-read delays.
      if (ms == 300ms && ++settles == 3) test::write_file(file, whole);
    };
    GdtImportResult result = import(file);
    ASSERT_TRUE(result.success) << result.error;
    EXPECT_EQ(waits, (std::vector{400ms, 300ms, 300ms, 300ms}));
    EXPECT_EQ(savedPayload()["patient"]["dateOfBirth"], "29051947");
    EXPECT_EQ(savedPayload()["patient"]["lastName"], "Müller");
  }

  // Never finished (a PVS that ends its last line without a line break): imported after the
  // last re-read as it stands.
  waits.clear();
  rest.clear();
  atWait = nullptr;
  // Dropping the final CRLF leaves the last line open, and with no hook it never completes. The
  // waits are therefore the first one plus kImportMaxRereads re-reads, after which the record is
  // imported as it is.
  std::string unterminated = whole.substr(0, whole.size() - 2);
  GdtImportResult result = import(drop("q.gdt", unterminated));
  ASSERT_TRUE(result.success) << result.error;
  EXPECT_EQ(waits.size(), 1u + kImportMaxRereads);
  EXPECT_EQ(savedPayload()["patient"]["gender"], "F");
}

TEST_F(ImportPipelineTest, DeviceCodeIsNormalisedAgainstTheReceiver) {
  struct Case {
    std::optional<std::string> code;
    std::string receiver;
    std::string stored;
  };
  for (const Case& c : std::vector<Case>{
           {"BES", "TOMEDO", "BES"}, {std::nullopt, "TOMEDO", "m"}, {std::nullopt, "MEDATIXX", "BRIEF"}}) {
    rest.clear();
    test::GdtFields fields = kMueller;
    if (c.code) fields.push_back({"8402", *c.code});
    ASSERT_TRUE(import(drop("p.gdt", test::patientRecord(fields)), deps(c.receiver)).success);
    EXPECT_EQ(savedPayload()["patient"]["deviceCode"], c.stored) << c.receiver;
  }
}

TEST_F(ImportPipelineTest, AFailedDeletionIsOnlyAWarning) {
  fs::path file = drop("p.gdt", test::patientRecord(kMueller));
  GdtImportDependencies d = deps();
  // This deletion always fails. The import still succeeds, logs the warning last, and reports the
  // status from the read, whose size matches the file still on disk.
  d.deleteGdtFileIfUnchanged = [](std::string, FileStatus) -> asio::awaitable<Result<bool>> {
    co_return Result<bool>::failure("Permission denied (os error 13)");
  };
  GdtImportResult result = import(file, std::move(d));
  EXPECT_TRUE(result.success);
  EXPECT_FALSE(result.fileDeleted);
  EXPECT_FALSE(result.fileChanged);
  ASSERT_TRUE(result.readStatus);
  EXPECT_EQ(result.readStatus->size, fs::file_size(file));
  EXPECT_EQ(log.back(),
            (std::pair{LogLevel::warning,
                       std::string("Fehler beim Entfernen der lokalen Datei: Permission denied (os error 13)")}));
}

TEST_F(ImportPipelineTest, NeverThrowsAnUnexpectedFailureIsLoggedAndReturned) {
  fs::path file = drop("p.gdt", test::patientRecord(kMueller));
  GdtImportDependencies d = deps();
  // The throw happens inside the coroutine. It is caught and returned as the error together with
  // one log line, with no success and no save.
  d.readGdtFile = [](std::string, std::string) -> asio::awaitable<Result<std::string>> {
    throw std::runtime_error("Lesefehler");
    co_return Result<std::string>::failure("");
  };
  GdtImportResult result = import(file, std::move(d));
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.error, "Lesefehler");
  EXPECT_EQ(log, (Log{{LogLevel::error, "Fehler bei GDT-Importübertragung: Lesefehler"}}));

  log.clear();
  // A missing file takes the same path, carrying the OS message.
  GdtImportResult missing = import(dir / "weg.gdt");
  EXPECT_EQ(missing.error, "No such file or directory (os error 2)");
  EXPECT_EQ(log, (Log{{LogLevel::error, "Fehler bei GDT-Importübertragung: No such file or directory (os error 2)"}}));
}

// Code page 850 as the PVS writes it, read in the configured character set.
TEST_F(ImportPipelineTest, ReadsTheFileInTheConfiguredCharacterSet) {
  // The record is written through the IBM850 encoder, so only reading with the IBM850 label gives
  // back the umlaut and the accent.
  fs::path file = drop("p.gdt", host::encode_gdt_text("IBM850", test::patientRecord(kMueller)));
  ASSERT_TRUE(import(file, deps("TOMEDO", "IBM850")).success);
  EXPECT_EQ(savedPayload()["patient"]["lastName"], "Müller");
  EXPECT_EQ(savedPayload()["patient"]["firstName"], "René");
}

// Always succeeds and records. It is used by a backend save that does other work before finishing.
asio::awaitable<Result<void>> keep(std::vector<std::pair<std::string, std::string>>& into, std::string sessionId,
                                   std::string envelope) {
  into.emplace_back(std::move(sessionId), std::move(envelope));
  co_return Result<void>::success();
}

// Many PVS write every record under one fixed name. A record written under the name while the
// session was being saved is kept for the next import (the host's own deletion, real files), and
// the import says so.
TEST_F(ImportPipelineTest, ANewerRecordUnderTheSameNameIsKeptNotDeleted) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> write;
  };
  // Two ways a newer record lands under the name: a rename gives the name a different file, and
  // overwriting changes the file already there.
  const std::vector<Case> cases = {
      {"temporary file renamed onto the name",
       [](const fs::path& file) {
         test::write_file(file.parent_path() / "PVSVELA.TMP",
                          test::patientRecord({{"3000", "4712"}, {"3101", "Zweite"}}));
         fs::rename(file.parent_path() / "PVSVELA.TMP", file);
       }},
      {"written over in place",
       [](const fs::path& file) {
         test::write_file(file, test::patientRecord({{"3000", "4712"}, {"3101", "Zweite"}}));
       }},
  };
  for (const Case& c : cases) {
    log.clear();
    rest.clear();
    fs::path file = drop("PVSVELA.GDT", test::patientRecord(kMueller));
    GdtImportDependencies d = deps();
    // The newer record is written after the import read the file but before its deletion, because
    // the deletion follows the save.
    d.saveSessionRestApi = [this, &c, file](std::string s, std::string e) {
      c.write(file);  // the PVS hands over the next patient while the backend is slow
      return keep(rest, std::move(s), std::move(e));
    };
    GdtImportResult result = import(file, std::move(d));
    ASSERT_TRUE(result.success) << c.what;
    // The session holds the record that was read, 4711, not the later one.
    EXPECT_EQ(savedPayload()["patient"]["id"], "4711") << c.what;
    EXPECT_FALSE(result.fileDeleted) << c.what;
    EXPECT_TRUE(result.fileChanged) << c.what;
    ASSERT_TRUE(fs::exists(file)) << c.what;
    EXPECT_NE(test::read_file(file).find("Zweite"), std::string::npos) << c.what;
    // Exactly one entry remains: the temporary file was renamed away and nothing else was created.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << c.what;
    EXPECT_EQ(log.back(), (std::pair{LogLevel::info,
                                     "Unter dem Namen der übertragenen GDT-Datei liegt inzwischen ein "
                                     "neuer Datensatz; er bleibt erhalten und wird jetzt ebenfalls "
                                     "importiert: " +
                                         file.string()}))
        << c.what;
    // Removed here so the next case starts with an empty directory.
    fs::remove(file);
  }
}

// The status behind the settled read: what the core's own command reports, and that the page's
// command table does not offer it.
TEST_F(ImportPipelineTest, FileStatusIsTheCoresOwnCommand) {
  // Five bytes, so the reported size has a known value.
  fs::path file = drop("p.gdt", "12345");
  auto status = runtime.run_blocking(host.ports().files.file_status(file.string()));
  ASSERT_TRUE(status.ok() && status.value());
  EXPECT_EQ(status.value()->size, 5u);
  host::FileIdentity identity;
  ASSERT_EQ(host::file_identity(file.string(), identity), 0);
  EXPECT_EQ(status.value()->inode, identity.inode);
  EXPECT_EQ(status.value()->modifiedNs, identity.modified_ns);
  // Moving the modification time forward one second must change the status, though size and
  // content stay the same.
  auto touched = fs::last_write_time(file) + 1s;
  fs::last_write_time(file, touched);
  auto later = runtime.run_blocking(host.ports().files.file_status(file.string()));
  ASSERT_TRUE(later.ok() && later.value());
  EXPECT_NE(*later.value(), *status.value());
  // A missing file and a path under a regular file both give an empty result, not an error.
  for (const fs::path& missing : {dir / "weg.gdt", file / "darunter.gdt"}) {
    auto none = runtime.run_blocking(host.ports().files.file_status(missing.string()));
    ASSERT_TRUE(none.ok()) << none.error();
    EXPECT_FALSE(none.value()) << missing;
  }
  host::HostState state;
  // Neither the status nor the conditional deletion is in the table make_host_commands builds;
  // only the core's port reaches them.
  EXPECT_EQ(host::make_host_commands(state).dispatch("file_status", Json{{"path", file.string()}}).error(),
            "command file_status not found");
  Json deletion = {{"path", file.string()}, {"size", "5"}, {"modifiedNs", "1"}, {"inode", "1"}, {"device", "1"}};
  EXPECT_EQ(host::make_host_commands(state).dispatch("delete_gdt_file_if_unchanged", deletion).error(),
            "command delete_gdt_file_if_unchanged not found");
  // The core's own deletion keeps a file that is not the one described, and removes the one that is.
  auto kept = runtime.run_blocking(host.ports().files.delete_gdt_file_if_unchanged(file.string(), *status.value()));
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_FALSE(kept.value());
  EXPECT_TRUE(fs::exists(file));
  auto deleted = runtime.run_blocking(host.ports().files.delete_gdt_file_if_unchanged(file.string(), *later.value()));
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_TRUE(deleted.value());
  EXPECT_FALSE(fs::exists(file));
}

TEST(ImportPipelineNames, MaskedPatientNumbers) {
  // Keeps at most the last three characters behind three stars: 12 keeps both, 4711 keeps 711.
  // Umlauts count as one character each, not as their UTF-8 bytes.
  EXPECT_EQ(maskPatientId("12"), "***12");
  EXPECT_EQ(maskPatientId("4711"), "***711");
  EXPECT_EQ(maskPatientId("PAT-\u00c4\u00d6\u00dc"), "***\u00c4\u00d6\u00dc");
}

TEST(ImportPipelineNames, AttachmentNamesAndContentTypes) {
  struct Case {
    std::string path, name, type;
  };
  // The name is the text after the last slash or backslash, and an empty one becomes "attachment".
  // The type follows the extension regardless of case; a name with no dot, such as pdf, is matched
  // as a whole.
  const std::vector<Case> cases = {
      {"C:\\GDT\\scan.PDF", "scan.PDF", "application/pdf"},
      {"/data/photo.JPEG", "photo.JPEG", "image/jpeg"},
      {"bild.jpg", "bild.jpg", "image/jpeg"},
      {"/x/a.png", "a.png", "image/png"},
      {"notiz.Txt", "notiz.Txt", "text/plain"},
      {"archive.tar.gz", "archive.tar.gz", "application/octet-stream"},
      {"/data/pdf", "pdf", "application/pdf"},
      {"/data/dir/", "attachment", "application/octet-stream"},
      {"", "attachment", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attachmentFileName(c.path), c.name) << c.path;
    EXPECT_EQ(attachmentContentType(attachmentFileName(c.path)), c.type) << c.path;
  }
}

}  // namespace
}  // namespace vx::core
