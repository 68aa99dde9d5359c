/*
 * Tests processExportSession, which opens a sealed session record with the practice key, writes
 * one GDT file per treatment section (or one file if there are none) into the output directory,
 * and then marks the session synced or failed in the cloud. The ExportSessionTest fixture builds
 * SessionExportDependencies whose callbacks only record into member vectors: logs, marks, banners,
 * paste texts, exported codes and pauses. A ManualClock drives time, and CoreRuntime runs each
 * export coroutine to completion. SessionExportState lives on a MemoryStorage, so a second state
 * on the same storage acts as a restarted process that still sees the processed keys and the
 * journal. Standalone tests cover exportEventKey, the shortening of long file names, and
 * destroying an export after its shared state is gone.
 */
#include "core/sync/export_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <filesystem>
#include <string_view>

#include <future>

#include "core/app/memory_storage.h"
#include "core/crypto/pvs_envelope.h"
#include "core/crypto/utf8_text.h"
#include "core/runtime/core_runtime.h"
#include "core/runtime/manual_clock.h"
#include "core/sync/export_file_names.h"
#include "host/app/host_ports.h"
#include "host/files/file_system.h"
#include "tests/support/core_thread.h"
#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The manual clock starts at this millisecond, and export file names carry it as their stamp. A
// second export in the same millisecond gets kNow + 1, the next kNow + 2, and so on.
constexpr std::int64_t kNow = 1714636800000;  // 2024-05-02T08:00:00Z
// The practice key that seals every record in these tests. A record sealed under any other key
// must come back as decryption_error.
constexpr const char* kKey = "3f1c0d6a5b4e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708";

// Every payload embeds this patient; tests copy it when they need to add a senderId or an overlong
// lastName.
const Json kPatient = {{"id", "1234"}, {"lastName", "Muster"}, {"firstName", "Erika"}, {"dateOfBirth", "12.03.1965"}};

// The values of one field in a record, in order.
std::vector<std::string> fieldValues(const std::string& record, const std::string& field) {
  // Each CRLF-terminated line is read as three leading characters, a four-character field number
  // at offset 3, and the value from offset 7. A line such as "0136228Befund A" gives "Befund A"
  // for field "6228".
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < record.size()) {
    std::size_t end = record.find("\r\n", at);
    // A last piece without CRLF is not a complete line and is ignored.
    if (end == std::string::npos) break;
    // The length check keeps compare inside the line; a line of exactly seven characters yields an
    // empty value.
    if (end - at >= 7 && record.compare(at + 3, 4, field) == 0) values.push_back(record.substr(at + 7, end - at - 7));
    at = end + 2;
  }
  return values;
}

// Collects every side effect of an export in plain members so each test can compare them directly.
class ExportSessionTest : public ::testing::Test {
 protected:
  ExportSessionTest() {
    // The runtime must be running before run() hands it a coroutine.
    runtime.start();
    // Tests may later point outDir at impossible paths; this default directory is created so that
    // normal writes succeed.
    outDir = (dir / "out").string();
    fs::create_directories(outDir);
  }

  // A completed record one hour old, sealed with the practice key.
  Json record(const std::string& id, const Json& payload) const {
    // One hour before kNow keeps the record under the 24-hour age that triggers the older-session
    // warning in AgeDecidesTheWarning.
    std::string at = format_iso_utc(from_unix_millis(kNow - 3600000));
    return Json{{"sessionId", id},
                {"status", "completed"},
                {"createdAt", at},
                {"updatedAt", at},
                {"encryptedSessionData", encryptPvsData(payload.dump(), kKey)}};
  }

  // With another process state (a restarted bridge) when given.
  SessionExportDependencies deps(SessionExportState* otherState = nullptr) {
    // Built anew for each run, so it picks up whatever senderId, receiverId, outDir, encoding,
    // cloudTakes and fastPauses hold at that moment. Passing otherState swaps in a state that
    // shares the same storage and clock.
    return SessionExportDependencies{
        .practiceKey = kKey,
        .senderId = senderId,
        .receiverId = receiverId,
        .gdtOutDir = outDir,
        .gdtEncoding = encoding,
        .state = otherState ? *otherState : state,
        .clock = clock,
        .writeGdtFile =
            [this](std::string path, std::string content, std::string enc) {
              // Goes through the host's real file port, so files really land in outDir and errors
              // such as "Is a directory (os error 21)" come from the file system.
              return host.ports().files.write_gdt_file(std::move(path), std::move(content), std::move(enc));
            },
        .addLog = [this](std::string text, LogLevel level) { logs.emplace_back(std::move(text), level); },
        .markSessionSynced = [this](std::string id, std::vector<std::string> codes) -> asio::awaitable<bool> {
          // Flattened to "synced <id> <codes…>" so a whole status update compares as one string.
          std::string text = "synced " + id;
          for (const auto& c : codes) text += " " + c;
          marks.push_back(text);
          // Returning false means the cloud did not take the update;
          // ALostStatusUpdateIsRepeatedOnALaterDelivery relies on this to make the export retry
          // the mark.
          co_return cloudTakes;
        },
        .markSessionFailed = [this](std::string id, std::string reason) -> asio::awaitable<bool> {
          // Recorded as "failed <id> <reason>", for example "failed s1 file_write_error".
          marks.push_back("failed " + id + " " + reason);
          co_return cloudTakes;
        },
        .onStaleSessionDetected = [this](const std::string& m) { banners.push_back(m); },
        .onUpdateLatestTreatmentText = [this](const std::string& t) { pasteTexts.push_back(t); },
        .onExportedCodes = [this](const std::vector<std::string>& c) { exportedCodes.push_back(c); },
        .sleep = fastPauses ? std::function<asio::awaitable<void>(std::chrono::milliseconds)>(
                                  [this](std::chrono::milliseconds ms) -> asio::awaitable<void> {
                                    // Returns at once instead of waiting. The entry keeps the
                                    // requested length and how many files already exist, which
                                    // proves the pause falls between two writes. With fastPauses
                                    // false, sleep is null and the export waits on the manual
                                    // clock instead.
                                    pauses.push_back({ms, files().size()});
                                    co_return;
                                  })
                            : nullptr,
    };
  }

  // Blocks the test thread until the export coroutine finishes on the core runtime, always using
  // the fixture's own state.
  ProcessExportSessionResult run(const Json& doc) { return runtime.run_blocking(processExportSession(doc, deps())); }

  // A payload of three sections: EKG, LUFU, SONO.
  static Json threeSections() {
    // The three codes give files numbered _1_EKG, _2_LUFU and _3_SONO for a given stamp.
    return {{"patient", kPatient},
            {"treatment", {{"sections", {{{"code", "EKG"}}, {{"code", "LUFU"}}, {{"code", "SONO"}}}}}}};
  }
  // A directory where the second section's file of the first export should go, so its write fails.
  fs::path blockSecondSection() const {
    // This is the exact name the second section's file gets on the first export at kNow. A
    // directory sitting there makes that write fail while the first file succeeds.
    const fs::path blocker = fs::path(outDir) / ("velantrix_export_" + std::to_string(kNow) + "_2_LUFU.gdt");
    fs::create_directory(blocker);
    return blocker;
  }
  std::vector<std::string> files() const {
    // Sorted by name. Stamps grow by one per export and keep the same digit count, and section
    // numbers are single digits, so this order matches write order in these tests.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(outDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Reads raw bytes, so checks on the configured character set (such as \xE4 for ä) see the
  // encoded form.
  std::string file(const std::string& name) const { return test::read_file(fs::path(outDir) / name); }
  std::vector<std::string> logTexts() const {
    std::vector<std::string> texts;
    for (const auto& [t, l] : logs) texts.push_back(t);
    return texts;
  }
  bool logged(const std::string& text, LogLevel level) const {
    // Matches both the exact text and the level.
    return std::find(logs.begin(), logs.end(), std::pair{text, level}) != logs.end();
  }

  // Time moves only when a test calls advance, so age checks, retry spacing and section pauses are
  // deterministic.
  ManualClock clock{from_unix_millis(kNow)};
  MemoryStorage storage;
  // Keeps its persistent parts in storage; the restart tests show that a second state built on the
  // same storage sees processed keys and journal entries.
  SessionExportState state{&storage, clock};
  test::TempDir dir;
  std::string outDir;
  std::optional<std::string> senderId;
  std::optional<std::string> receiverId;
  // Under ISO-8859-15 an ä is written as the single byte E4, which
  // ThreeSectionsBecomeThreeFilesUnderOneStamp checks.
  std::string encoding = "ISO-8859-15";
  // The value both mark callbacks report back as the cloud's answer.
  bool cloudTakes = true;
  // When true, section pauses are recorded and skipped; when false, they wait on the manual clock.
  bool fastPauses = true;
  std::vector<std::pair<std::string, LogLevel>> logs;
  std::vector<std::string> marks, banners, pasteTexts;
  std::vector<std::vector<std::string>> exportedCodes;
  struct Pause {
    std::chrono::milliseconds ms;
    std::size_t filesBefore;
    // The defaulted == lets whole vectors of pauses be compared with EXPECT_EQ.
    bool operator==(const Pause&) const = default;
  };
  std::vector<Pause> pauses;
  CoreRuntime runtime;  // after everything its coroutines use, so it goes first
  // Declared after runtime because it takes runtime.executor() while it is constructed.
  host::HostPorts host{runtime.executor()};
};

// The key is sessionId, updatedAt and exportTimestamp joined by "_", with empty text for a missing
// part. An empty updatedAt falls back to createdAt, and a whole-valued number is printed without a
// fraction, so 1714636800000.0 gives "1714636800000". A numeric updatedAt and a text
// exportTimestamp are taken as they stand.
TEST(ExportEventKey, StateOfARecord) {
  struct Case {
    Json record;
    std::string key;
  };
  const std::vector<Case> cases = {
      {{{"sessionId", "s1"}, {"updatedAt", "2024-05-02T08:00:00.000Z"}}, "s1_2024-05-02T08:00:00.000Z_"},
      {{{"sessionId", "s1"},
        {"updatedAt", ""},
        {"createdAt", "2024-05-01T08:00:00.000Z"},
        {"exportTimestamp", 1714636800}},
       "s1_2024-05-01T08:00:00.000Z_1714636800"},
      {{{"sessionId", "s1"}, {"exportTimestamp", 1714636800000.0}}, "s1__1714636800000"},
      {{{"sessionId", "s1"}, {"updatedAt", 1714636800000}, {"exportTimestamp", "2024-05-02"}},
       "s1_1714636800000_2024-05-02"},
      {{{"sessionId", "s1"}}, "s1__"},
  };
  for (const auto& c : cases) EXPECT_EQ(exportEventKey(c.record), c.key) << c.record;
}

// The log with the JSON reader's own description of what it met ("syntax error while parsing
// value - …", the library's wording, which a newer library may phrase differently) shown as "…".
// What stays pinned is ours: the German text, where the reader stopped, and that the description
// is there without the library's prefix or the text it read.
std::vector<std::pair<std::string, LogLevel>> withoutReaderWording(std::vector<std::pair<std::string, LogLevel>> logs) {
  // Only logs that begin with this lead and end with ")" are rewritten; every other log passes
  // through unchanged.
  constexpr std::string_view kLead = "Ungültiges Session-JSON: Lesefehler in Zeile ";
  for (auto& [text, level] : logs) {
    if (!text.starts_with(kLead) || !text.ends_with(")")) continue;
    // Searching from the end of the lead finds the " (" that opens the reader's description, not
    // anything earlier in the line.
    std::size_t open = text.find(" (", kLead.size());
    if (open == std::string::npos) continue;
    // Takes the text between " (" and the final ")". For "…Spalte 1 (abc)" that is "abc": start at
    // open+2, length size−open−3.
    std::string wording = text.substr(open + 2, text.size() - open - 3);
    EXPECT_FALSE(wording.empty()) << text;
    // The description must not carry the library's exception prefix, nor the excerpt of read text
    // that could hold patient data.
    EXPECT_EQ(wording.find("[json.exception"), std::string::npos) << text;
    EXPECT_EQ(wording.find("last read"), std::string::npos) << text;
    text = text.substr(0, open) + " (…)";
  }
  return logs;
}

// Each case ends in a final state without writing a file: no id, wrong key, unreadable JSON, no
// payload, no treatment, or too old.
TEST_F(ExportSessionTest, RecordsThatAreNotExported) {
  const Json payload = {{"patient", kPatient}, {"treatment", {{"findings", {"o.B."}}}}};
  // No id: nothing happens at all.
  Json noId = record("", payload);
  // Without a sessionId there is nothing to key on: the result has no id, is reported as
  // already_processed, and nothing is logged.
  noId.erase("sessionId");
  auto r = run(noId);
  // Checks that a record with no id counts as already processed.
  EXPECT_EQ(r.status, ExportStatus::already_processed);
  EXPECT_FALSE(r.sessionId);
  EXPECT_TRUE(logs.empty());

  struct Case {
    const char* what;
    Json doc;
    ExportStatus status;
    std::vector<std::pair<std::string, LogLevel>> logs;
    std::vector<std::string> marks;
  };
  Json otherKey = record("s-other", payload);
  // A record sealed under a different key counts as one from an earlier pairing: it is skipped
  // with an info log and marked synced, not failed.
  otherKey["encryptedSessionData"] = encryptPvsData(payload.dump(), "ein anderer Schlüssel");
  Json notJson = record("s-text", payload);
  notJson["encryptedSessionData"] = encryptPvsData("kein JSON", kKey);
  // Cut short inside a patient's name: the reader's excerpt would quote it.
  Json cutShort = record("s-cut", payload);
  cutShort["encryptedSessionData"] = encryptPvsData(R"({"patient":{"lastName":"Müller-Geheim)", kKey);
  Json absent = record("s-absent", payload);
  absent.erase("encryptedSessionData");
  Json stale = record("s-stale", payload);
  // Eight days in milliseconds before kNow; such a record is marked failed, gets the stale banner,
  // and is not even logged as received.
  stale["exportTimestamp"] = kNow - 8 * 86400000LL;
  const std::vector<Case> cases = {
      {"sealed under another key",
       otherKey,
       ExportStatus::decryption_error,
       {{"Exportierbare Session empfangen: s-other", LogLevel::info},
        {"Ältere Sitzung aus früherer Kopplung übersprungen.", LogLevel::info}},
       {"synced s-other"}},
      {"not JSON",
       notJson,
       ExportStatus::decryption_error,
       {{"Exportierbare Session empfangen: s-text", LogLevel::info},
        {"Ungültiges Session-JSON: Lesefehler in Zeile 1, Spalte 1 (…)", LogLevel::error}},
       {"failed s-text invalid_session_json"}},
      {"cut short in a name",
       cutShort,
       ExportStatus::decryption_error,
       {{"Exportierbare Session empfangen: s-cut", LogLevel::info},
        {"Ungültiges Session-JSON: Lesefehler in Zeile 1, Spalte 39 (…)", LogLevel::error}},
       {"failed s-cut invalid_session_json"}},
      {"no payload",
       absent,
       ExportStatus::decryption_error,
       {{"Exportierbare Session empfangen: s-absent", LogLevel::info},
        {"Ungültiges Session-JSON: Lesefehler in Zeile 1, Spalte 1 (…)", LogLevel::error}},
       {"failed s-absent invalid_session_json"}},
      {"no treatment",
       record("s-none", {{"patient", kPatient}, {"treatment", nullptr}}),
       ExportStatus::no_treatment,
       {{"Exportierbare Session empfangen: s-none", LogLevel::info}},
       {}},
      {"eight days old",
       stale,
       ExportStatus::stale_failed,
       {{"Veraltete Sitzung nicht übertragen - bitte in Velantrix erneut exportieren: s-stale", LogLevel::warning}},
       {"failed s-stale expired_requires_manual_reexport"}},
  };
  for (const auto& c : cases) {
    // Clears the captures for each case so that earlier cases do not leak into its expectations.
    logs.clear();
    marks.clear();
    banners.clear();
    auto result = run(c.doc);
    const std::string id = c.doc["sessionId"];
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(result.sessionId, id) << c.what;
    EXPECT_EQ(withoutReaderWording(logs), c.logs) << c.what;
    for (const auto& [text, level] : logs) EXPECT_EQ(text.find("Müller"), std::string::npos) << text;
    EXPECT_EQ(marks, c.marks) << c.what;
    EXPECT_EQ(banners, c.status == ExportStatus::stale_failed ? std::vector<std::string>{STALE_SESSION_BANNER_MESSAGE}
                                                              : std::vector<std::string>{})
        << c.what;
    // Final: both keys are stored, and the next delivery is skipped quietly.
    EXPECT_TRUE(state.processedKeys.has(id)) << c.what;
    EXPECT_TRUE(state.processedKeys.has(exportEventKey(c.doc))) << c.what;
    logs.clear();
    // The repeated delivery is skipped without a single log line.
    EXPECT_EQ(run(c.doc).status, ExportStatus::already_processed) << c.what;
    EXPECT_TRUE(logs.empty()) << c.what;
  }
  EXPECT_TRUE(files().empty());
  // No export is left registered as running once all cases are done.
  EXPECT_TRUE(state.inFlight.empty());
}

TEST_F(ExportSessionTest, AgeDecidesTheWarning) {
  const Json payload = {{"patient", kPatient}, {"treatment", {{"findings", {"o.B."}}}}};
  Json old = record("s-old", payload);
  // Given in seconds rather than milliseconds, two days old is still recognised as older than 24
  // hours; the warning then replaces the usual received log as the first entry.
  old["exportTimestamp"] = (kNow - 2 * 86400000LL) / 1000;  // in seconds
  EXPECT_EQ(run(old).status, ExportStatus::exported);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.front(), std::pair(std::string("Ältere Sitzung (>24h) übertragen: s-old"), LogLevel::warning));

  logs.clear();
  // Without createdAt and updatedAt no age can be derived, so the export goes ahead with the
  // ordinary info log and no warning.
  Json timeless = record("s-timeless", payload);
  timeless.erase("createdAt");
  timeless.erase("updatedAt");
  EXPECT_EQ(run(timeless).status, ExportStatus::exported);
  EXPECT_EQ(logs.front(), std::pair(std::string("Exportierbare Session empfangen: s-timeless"), LogLevel::info));
  EXPECT_EQ(files().size(), 2u);
}

// The event key changes with updatedAt and exportTimestamp, but the known id alone is enough to
// skip the second delivery.
TEST_F(ExportSessionTest, AKnownSessionIdIsSkippedWhateverItsState) {
  const Json payload = {{"patient", kPatient}, {"treatment", {{"findings", {"o.B."}}}}};
  Json doc = record("s1", payload);
  EXPECT_EQ(run(doc).status, ExportStatus::exported);
  doc["updatedAt"] = "2024-05-02T07:59:00.000Z";
  doc["exportTimestamp"] = 1714636700;
  EXPECT_EQ(run(doc).status, ExportStatus::already_processed);
  EXPECT_EQ(files().size(), 1u);
}

// Shows where the findings lines (6228) and the paste text come from when findings are missing or
// unusable.
TEST_F(ExportSessionTest, FindingsFallbacksAndPasteText) {
  struct Case {
    const char* what;
    Json payload;
    std::vector<std::string> findings;  // 6228 lines of the record
    std::string pasteText;
  };
  // Fallback order in these cases: a findings array, then the treatment's summary split into
  // trimmed non-empty lines, then reportText, then the top-level summary, then report, then a
  // default sentence. Diagnoses and billing codes are added to the paste text only, and diagnoses
  // are dropped when switched off or refused. A first fallback that is not text (summary 5) gives
  // the default, not the next fallback.
  const std::vector<Case> cases = {
      {"findings as given, diagnoses and billing codes",
       {{"treatment", {{"findings", {"Befund A"}}, {"diagnoses", {"R10.4", "K29.7"}}, {"billingCodes", {"33042"}}}}},
       {"Befund A"},
       "Befund A\nDiagnosen: R10.4, K29.7\nAbrechnungsziffern: 33042"},
      {"no ICD codes when switched off",
       {{"treatment",
         {{"findings", {"B"}}, {"diagnoses", {"R10.4"}}, {"includeIcdCodes", false}, {"billingCodes", {"1"}}}}},
       {"B"},
       "B\nAbrechnungsziffern: 1"},
      {"no ICD codes when refused",
       {{"treatment", {{"findings", {"B"}}, {"diagnoses", {"R10.4"}}, {"omitIcdCodes", true}}}},
       {"B"},
       "B"},
      {"summary split into lines",
       {{"treatment",
         {{"findings", Json::array()}, {"summary", " Zeile 1\r\n\r\n  Zeile 2 \n"}, {"reportText", "nicht"}}}},
       {"Zeile 1", "Zeile 2"},
       "Zeile 1\nZeile 2"},
      {"report text when the summary is empty",
       {{"treatment", {{"summary", ""}, {"reportText", "Bericht"}}}},
       {"Bericht"},
       "Bericht"},
      {"top-level summary, then report",
       {{"treatment", {{"findings", "kein Array"}}}, {"summary", "Oben"}, {"report", "R"}},
       {"Oben"},
       "Oben"},
      {"top-level report", {{"treatment", Json::object()}, {"report", "Nur Report"}}, {"Nur Report"}, "Nur Report"},
      {"a first fallback that is not text gives the default",
       {{"treatment", {{"summary", 5}, {"reportText", "R"}}}},
       {"Untersuchungsbefund und Verlauf dokumentiert."},
       "Untersuchungsbefund und Verlauf dokumentiert."},
      {"nothing at all",
       {{"treatment", Json::object()}},
       {"Untersuchungsbefund und Verlauf dokumentiert."},
       "Untersuchungsbefund und Verlauf dokumentiert."},
  };
  int n = 0;
  // Iterates by copy so the patient can be added to each payload.
  for (auto c : cases) {
    c.payload["patient"] = kPatient;
    pasteTexts.clear();
    // A distinct id per case keeps later cases from being skipped as already processed.
    const std::string id = "s" + std::to_string(++n);
    auto result = run(record(id, c.payload));
    ASSERT_EQ(result.status, ExportStatus::exported) << c.what;
    EXPECT_EQ(pasteTexts, std::vector<std::string>{c.pasteText}) << c.what;
    // The newest export has the highest stamp, so it sorts last.
    auto names = files();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(fieldValues(file(names.back()), "6228"), c.findings) << c.what;
  }

  // Findings of the sections become the treatment's, trimmed and in order; each section's own
  // record keeps its own findings.
  pasteTexts.clear();
  // Section findings are trimmed, empty strings are dropped, a non-array is ignored, and the
  // number 42 becomes "42". The treatment's paste text joins all sections in order.
  Json sectioned = {{"patient", kPatient},
                    {"treatment",
                     {{"sections",
                       {{{"code", "EKG"}, {"findings", {"  Sinusrhythmus ", ""}}},
                        {{"code", "BEF"}, {"findings", "kein Array"}},
                        {{"code", "LUFU"}, {"findings", {"Normal", 42}}}}}}}};
  ASSERT_EQ(run(record("s-sections", sectioned)).status, ExportStatus::exported);
  EXPECT_EQ(pasteTexts, std::vector<std::string>{"Sinusrhythmus\nNormal\n42"});
  auto names = files();
  auto bef = std::find_if(names.begin(), names.end(), [](auto& f) { return f.ends_with("_2_BEF.gdt"); });
  ASSERT_NE(bef, names.end());
  // The BEF section had no usable findings, so its own file falls back to the default sentence.
  EXPECT_EQ(fieldValues(file(*bef), "6228"), std::vector<std::string>{"Untersuchungsbefund und Verlauf dokumentiert."});
}

TEST_F(ExportSessionTest, SenderAndReceiver) {
  struct Case {
    std::optional<std::string> sender, receiver, patientSender;
    std::string field8316, field8315;
  };
  // Field 8316 takes the sender and 8315 the receiver. An unset or empty value, or the literal
  // PVS, falls back to the defaults in the first row. A non-empty senderId on the patient replaces
  // the receiver; an empty one is ignored.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "VELANT", "TOMEDO"},
      {"", "", std::nullopt, "VELANT", "TOMEDO"},
      {"PVS", "PVS", std::nullopt, "VELANT", "TOMEDO"},
      {"PRAXIS1", "MEDATIXX", std::nullopt, "PRAXIS1", "MEDATIXX"},
      {"PRAXIS1", "PVS", "TURBOMED", "PRAXIS1", "TURBOMED"},
      {std::nullopt, "MEDATIXX", "", "VELANT", "MEDATIXX"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Set before run because deps() reads these members when each export starts.
    senderId = c.sender;
    receiverId = c.receiver;
    Json patient = kPatient;
    if (c.patientSender) patient["senderId"] = *c.patientSender;
    ASSERT_EQ(
        run(record("s" + std::to_string(++n), {{"patient", patient}, {"treatment", {{"findings", {"x"}}}}})).status,
        ExportStatus::exported);
    std::string content = file(files().back());
    EXPECT_EQ(fieldValues(content, "8316"), std::vector<std::string>{c.field8316}) << n;
    EXPECT_EQ(fieldValues(content, "8315"), std::vector<std::string>{c.field8315}) << n;
  }
}

TEST_F(ExportSessionTest, ThreeSectionsBecomeThreeFilesUnderOneStamp) {
  // Set here to show that the configured receiver does not change the codes or the file names.
  receiverId = "TOMEDO";
  Json payload = {
      {"patient", kPatient},
      {"treatment",
       {{"date", "05.03.2024"},
        {"includeDate", true},
        {"diagnoses", {"R10.4"}},
        {"sections",
         {{{"code", "sono"}, {"findings", {"Leber unauffällig"}}, {"includeDate", nullptr}},
          {{"code", "EKG"}, {"findings", {"Sinusrhythmus"}}, {"date", "06.03.2024"}, {"diagnoses", {"I10"}}},
          {{"code", "Brief"}, {"findings", {"Arztbrief"}}, {"includeIcdCodes", false}, {"diagnoses", {"Z00"}}}}}}}};
  // Sections are written in payload order under one stamp. The code "sono" is written as "SONO",
  // and "Brief" is expected to come out as "m" in codes, names, logs and the cloud mark alike.
  auto result = run(record("s1", payload));
  ASSERT_EQ(result.status, ExportStatus::exported) << result.error;
  const std::vector<std::string> codes = {"SONO", "EKG", "m"};
  EXPECT_EQ(result.exportedCodes, codes);
  EXPECT_EQ(exportedCodes, std::vector<std::vector<std::string>>{codes});
  EXPECT_EQ(marks, std::vector<std::string>{"synced s1 SONO EKG m"});
  const std::string stamp = std::to_string(kNow);
  EXPECT_EQ(files(), (std::vector<std::string>{"velantrix_export_" + stamp + "_1_SONO.gdt",
                                               "velantrix_export_" + stamp + "_2_EKG.gdt",
                                               "velantrix_export_" + stamp + "_3_m.gdt"}));
  // A pause after the first and after the second file, none after the last.
  EXPECT_EQ(pauses, (std::vector<Pause>{{150ms, 1}, {150ms, 2}}));
  EXPECT_EQ(logTexts(), (std::vector<std::string>{
                            "Exportierbare Session empfangen: s1",
                            "GDT-Eintragstyp (Feld 8402) gesetzt auf: SONO",
                            "GDT-Abschnitt [SONO] exportiert: velantrix_export_" + stamp + "_1_SONO.gdt",
                            "GDT-Eintragstyp (Feld 8402) gesetzt auf: EKG",
                            "GDT-Abschnitt [EKG] exportiert: velantrix_export_" + stamp + "_2_EKG.gdt",
                            "GDT-Eintragstyp (Feld 8402) gesetzt auf: m",
                            "GDT-Abschnitt [m] exportiert: velantrix_export_" + stamp + "_3_m.gdt",
                            "Session s1 in Cloud erfolgreich synchronisiert.",
                        }));

  // Each record: its own findings in the configured character set; a switch the section names
  // (even as null) replaces the treatment's, one it leaves out is taken from the treatment.
  std::string sono = file(files()[0]);
  // The findings line ends in \xE4 and CRLF: ä encoded in the configured ISO-8859-15.
  EXPECT_NE(sono.find("Leber unauff\xE4llig\r\n"), std::string::npos);
  // The section's includeDate is null, and that still replaces the treatment's true, so no date
  // field 6200 is written.
  EXPECT_EQ(fieldValues(sono, "6200"), std::vector<std::string>{});
  EXPECT_EQ(fieldValues(sono, "6221"), std::vector<std::string>{});  // the section has no diagnoses
  std::string ekg = file(files()[1]);
  EXPECT_EQ(fieldValues(ekg, "8402"), std::vector<std::string>{"EKG"});
  // The section's own date 06.03.2024 replaces the treatment's and is written as 06032024.
  EXPECT_EQ(fieldValues(ekg, "6200"), std::vector<std::string>{"06032024"});
  EXPECT_EQ(fieldValues(ekg, "6221"), std::vector<std::string>{"I10"});
  // The Brief section switches ICD codes off, so its Z00 diagnosis is left out.
  EXPECT_EQ(fieldValues(file(files()[2]), "6221"), std::vector<std::string>{});
}

TEST_F(ExportSessionTest, SectionPausesWaitOnTheClockByDefault) {
  // Leaves sleep unset, so the export has to wait on the manual clock between sections.
  fastPauses = false;
  Json payload = {{"patient", kPatient},
                  {"treatment", {{"sections", {{{"code", "A1"}}, {{"code", "A2"}}, {{"code", "A3"}}}}}}};
  // Runs on another thread so this thread can move the clock while the export waits.
  auto exported = std::async(std::launch::async, [&] { return run(record("s1", payload)); });
  // After each section's file the export waits on the clock before it writes the next.
  for (std::size_t written = 1; written < 3; ++written) {
    // One pending timer means the export is now waiting between two sections.
    ASSERT_TRUE(test::eventually([&] { return clock.pending_timers() == 1; }, 5s)) << written;
    EXPECT_EQ(files().size(), written);
    // One millisecond short of the pause must not release the next write; the final millisecond
    // then does.
    clock.advance(kSectionFilePause - 1ms);
    EXPECT_EQ(files().size(), written) << "not before the pause has passed";
    clock.advance(1ms);
  }
  ASSERT_EQ(exported.get().status, ExportStatus::exported);
  EXPECT_EQ(files().size(), 3u);
}

TEST_F(ExportSessionTest, FileNamesAndPaths) {
  // A trailing "/" (or several) gives one "/" before the name; unsectioned files carry only the stamp.
  outDir += "//";
  const Json plain = {{"patient", kPatient}, {"treatment", {{"findings", {"x"}}, {"deviceCode", "LZ-EKG"}}}};
  auto first = run(record("s1", plain));
  ASSERT_EQ(first.status, ExportStatus::exported);
  // An unsectioned export reports its deviceCode as its single exported code.
  EXPECT_EQ(first.exportedCodes, std::vector<std::string>{"LZ-EKG"});
  // The expected path is built without the slashes: one "/" between directory and name.
  const std::string base = (dir / "out").string();
  EXPECT_TRUE(logged("GDT-Rückschreibung erfolgreich: " + base + "/velantrix_export_" + std::to_string(kNow) + ".gdt",
                     LogLevel::success));

  // A second export in the same millisecond gets the next one.
  ASSERT_EQ(run(record("s2", plain)).status, ExportStatus::exported);
  EXPECT_TRUE(
      logged("GDT-Rückschreibung erfolgreich: " + base + "/velantrix_export_" + std::to_string(kNow + 1) + ".gdt",
             LogLevel::success));

  // "/", "\" and control characters of a code become "_" in the name only.
  Json odd = {{"patient", kPatient},
              {"treatment",
               {{"sections",
                 {{{"code", "US/Abd"}},
                  {{"code",
                    "A\x01"
                    "B\\C"}},
                  {{"code", "X\xC2\x85Y"}}}}}}};
  // Codes with "/", a backslash, a C0 control byte and the two-byte control character U+0085; the
  // latter gives a single "_", so "X\xC2\x85Y" becomes "X_Y".
  auto result = run(record("s3", odd));
  ASSERT_EQ(result.status, ExportStatus::exported) << result.error;
  // Only the file names are changed; the reported codes keep the raw text.
  EXPECT_EQ(result.exportedCodes, (std::vector<std::string>{"US/Abd",
                                                            "A\x01"
                                                            "B\\C",
                                                            "X\xC2\x85Y"}));
  // This is the third export within kNow, so it takes stamp kNow + 2.
  const std::string stamp = std::to_string(kNow + 2);
  EXPECT_EQ(files(),
            (std::vector<std::string>{
                "velantrix_export_" + std::to_string(kNow) + ".gdt",
                "velantrix_export_" + std::to_string(kNow + 1) + ".gdt", "velantrix_export_" + stamp + "_1_US_Abd.gdt",
                "velantrix_export_" + stamp + "_2_A_B_C.gdt", "velantrix_export_" + stamp + "_3_X_Y.gdt"}));
  EXPECT_TRUE(
      logged("GDT-Abschnitt [US/Abd] exportiert: velantrix_export_" + stamp + "_1_US_Abd.gdt", LogLevel::success));
}

TEST(ExportFileNames, ACodeTooLongForANameIsShortenedAndStaysDistinct) {
  constexpr std::int64_t ms = 1714636800000;
  const std::string head = "velantrix_export_1714636800000_1_";  // 33 bytes, plus ".gdt": 218 left for the code
  const std::string fits(218, 'K');
  const std::string umlauts = [] {
    std::string text;
    for (int i = 0; i < 150; ++i) text += "\xC3\x84";  // "Ä", 300 bytes
    return text;
  }();
  // Names that fit are exactly as before.
  EXPECT_EQ(sectionExportFileName(ms, 1, "LZ-EKG"), head + "LZ-EKG.gdt");
  EXPECT_EQ(sectionExportFileName(ms, 1, fits), head + fits + ".gdt");
  EXPECT_EQ(sectionExportFileName(ms, 1, fits).size(), kMaxExportFileNameBytes);

  struct Case {
    std::string a, b;  // two codes that would shorten to the same beginning
  };
  const std::vector<Case> cases = {
      {fits + "X", fits + "Y"},
      {std::string(300, 'A') + "1", std::string(300, 'A') + "2"},
      {std::string(300, 'A') + "/", std::string(300, 'A') + "_"},  // the same once made safe
      {umlauts + "1", umlauts + "2"},                              // the cut falls inside an "Ä": it moves before it
      {"x" + umlauts, "x" + umlauts + "x"},                        // the cut falls between two
  };
  for (const auto& c : cases) {
    // In each pair the two codes share a beginning that is too long for a name.
    const std::string a = sectionExportFileName(ms, 1, c.a), b = sectionExportFileName(ms, 1, c.b);
    EXPECT_LE(a.size(), kMaxExportFileNameBytes) << a;
    // The kept beginnings are equal, so only the twelve hex digits after "~" tell the names apart.
    // The "/" and "_" pair shows those digits depend on the raw code, not on the name-safe form.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.rfind(head, 0), 0u) << a;
    EXPECT_EQ(a.substr(a.size() - 4), ".gdt") << a;
    // The kept beginning of the code, "~" and 12 hex digits; whole characters only.
    EXPECT_EQ(a[a.size() - 4 - 13], '~') << a;
    const std::string kept = a.substr(head.size(), a.size() - head.size() - 4 - 13);
    EXPECT_EQ(exportFileCode(c.a).rfind(kept, 0), 0u) << a;
    // At most 255 − 33 − 4 − 13 = 205 bytes of code are kept. For the umlaut run that would split
    // an Ä, so the cut moves back to 204. With a leading "x", 205 bytes end between two Ä and stay
    // at 205.
    EXPECT_GE(kept.size(), 200u) << a;
    EXPECT_TRUE(isWellFormedUtf8(a)) << a;
  }
  // A large section number and a longer stamp still fit.
  EXPECT_LE(sectionExportFileName(9999999999999999, 123456, std::string(300, 'Z')).size(), kMaxExportFileNameBytes);
}

TEST_F(ExportSessionTest, ALongSectionCodeDoesNotStopTheExport) {
  const std::string longCode(300, 'L');
  const Json payload = {
      {"patient", kPatient},
      {"treatment",
       {{"sections",
         {{{"code", longCode}, {"findings", {"lang"}}}, {{"code", "EKG"}, {"findings", {"Sinusrhythmus"}}}}}}}};
  // A code too long for a file name must not turn the export into a write failure.
  auto result = run(record("s1", payload));
  ASSERT_EQ(result.status, ExportStatus::exported) << result.error;
  EXPECT_EQ(result.exportedCodes, (std::vector<std::string>{longCode, "EKG"}));
  const std::string stamp = std::to_string(kNow);
  auto names = files();
  ASSERT_EQ(names.size(), 2u);
  // The EKG section after the long one is named and written normally.
  EXPECT_EQ(names[1], "velantrix_export_" + stamp + "_2_EKG.gdt");
  EXPECT_EQ(fieldValues(file(names[1]), "8402"), std::vector<std::string>{"EKG"});
  EXPECT_LE(names[0].size(), kMaxExportFileNameBytes);
  EXPECT_EQ(names[0].rfind("velantrix_export_" + stamp + "_1_LLL", 0), 0u) << names[0];
  // The record keeps the whole code.
  EXPECT_EQ(fieldValues(file(names[0]), "8402"), std::vector<std::string>{longCode});
  EXPECT_TRUE(logged("GDT-Abschnitt [" + longCode + "] exportiert: " + names[0], LogLevel::success));
  EXPECT_EQ(marks, std::vector<std::string>{"synced s1 " + longCode + " EKG"});
}

TEST_F(ExportSessionTest, ARetryWritesOnlyTheMissingSections) {
  const Json payload = threeSections();
  const std::string stamp = std::to_string(kNow);
  // The second file's path is now a directory, so the first export writes EKG and then fails on
  // LUFU.
  const fs::path blocker = blockSecondSection();
  auto first = run(record("s1", payload));
  // A failed write is retried on a later delivery, counting attempts out of five, and neither
  // marks the cloud nor stores the session as processed.
  EXPECT_EQ(first.status, ExportStatus::write_retry_scheduled);
  EXPECT_EQ(first.attempt, 1);
  EXPECT_EQ(first.error, "Is a directory (os error 21)");
  EXPECT_TRUE(
      logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 1/5): Is a directory (os error 21)", LogLevel::error));
  EXPECT_TRUE(marks.empty());
  EXPECT_FALSE(state.processedKeys.has("s1"));
  // Records the first file's inode so the test can prove the retry left that file untouched.
  host::FileIdentity firstFile;
  ASSERT_EQ(host::file_identity((fs::path(outDir) / ("velantrix_export_" + stamp + "_1_EKG.gdt")).string(), firstFile),
            0);

  fs::remove(blocker);
  // Moves the clock on before the redelivery of the same record.
  clock.advance(3500ms);
  logs.clear();
  pauses.clear();
  auto second = run(record("s1", payload));
  ASSERT_EQ(second.status, ExportStatus::exported) << second.error;
  // All three codes are reported even though this run wrote only the two missing files, under the
  // first attempt's stamp.
  EXPECT_EQ(second.exportedCodes, (std::vector<std::string>{"EKG", "LUFU", "SONO"}));
  EXPECT_EQ(files(), (std::vector<std::string>{"velantrix_export_" + stamp + "_1_EKG.gdt",
                                               "velantrix_export_" + stamp + "_2_LUFU.gdt",
                                               "velantrix_export_" + stamp + "_3_SONO.gdt"}));
  // The first file was left alone: same inode, no log line for it.
  host::FileIdentity again;
  ASSERT_EQ(host::file_identity((fs::path(outDir) / ("velantrix_export_" + stamp + "_1_EKG.gdt")).string(), again), 0);
  EXPECT_EQ(again.inode, firstFile.inode);
  EXPECT_FALSE(logged("GDT-Abschnitt [EKG] exportiert: velantrix_export_" + stamp + "_1_EKG.gdt", LogLevel::success));
  // A single pause, with two files present: it comes after LUFU, not before it, since EKG was not
  // written again.
  EXPECT_EQ(pauses, (std::vector<Pause>{{150ms, 2}}));
  // Success drops the session's retry count.
  EXPECT_TRUE(state.retries.empty());
  EXPECT_EQ(marks, std::vector<std::string>{"synced s1 EKG LUFU SONO"});
}

TEST_F(ExportSessionTest, ARestartWritesOnlyTheSectionsThePvsHasNotGot) {
  const Json payload = threeSections();
  const std::string stamp = std::to_string(kNow);
  const fs::path blocker = blockSecondSection();
  ASSERT_EQ(run(record("s1", payload)).status, ExportStatus::write_retry_scheduled);
  fs::remove(blocker);

  // The bridge ended after the first file: a new process state on the same store.
  SessionExportState restarted(&storage, clock);
  clock.advance(10s);
  auto again = runtime.run_blocking(processExportSession(record("s1", payload), deps(&restarted)));
  ASSERT_EQ(again.status, ExportStatus::exported) << again.error;
  EXPECT_EQ(files(), (std::vector<std::string>{"velantrix_export_" + stamp + "_1_EKG.gdt",
                                               "velantrix_export_" + stamp + "_2_LUFU.gdt",
                                               "velantrix_export_" + stamp + "_3_SONO.gdt"}));
  // The journal entry is removed once the export is committed.
  EXPECT_FALSE(storage.getItem(ExportJournal::kStorageKey)) << "the journal entry goes with the commit";

  // Ended after its last file, before the replay store knew: nothing is written again.
  SessionExportState afterLastFile(&storage, clock);
  // Journals s2 as fully written: sections 0, 1 and 2 (counted from zero) under stamp kNow + 5.
  // The restarted state must then only mark the session synced and write nothing.
  afterLastFile.journal.record("s2", {exportEventKey(record("s2", payload)), kNow + 5, {0, 1, 2}});
  SessionExportState restartedAgain(&storage, clock);
  auto whole = runtime.run_blocking(processExportSession(record("s2", payload), deps(&restartedAgain)));
  EXPECT_EQ(whole.status, ExportStatus::exported);
  EXPECT_EQ(files().size(), 3u);
  EXPECT_EQ(marks.back(), "synced s2 EKG LUFU SONO");
}

TEST_F(ExportSessionTest, FiveFailedDeliveriesEndAsFailed) {
  // The parent of outDir is a plain file, so every write fails with os error 20.
  outDir = (dir / "not-a-directory" / "out").string();
  test::write_file(dir / "not-a-directory", "x");
  const Json doc = record("s1", {{"patient", kPatient}, {"treatment", {{"findings", {"x"}}}}});
  // Attempts one to four only schedule a retry: no cloud mark and no banner yet.
  for (int attempt = 1; attempt <= 4; ++attempt) {
    auto r = run(doc);
    EXPECT_EQ(r.status, ExportStatus::write_retry_scheduled);
    EXPECT_EQ(r.attempt, attempt);
    EXPECT_TRUE(logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch " + std::to_string(attempt) +
                           "/5): Not a directory (os error 20)",
                       LogLevel::error));
  }
  EXPECT_TRUE(marks.empty());
  EXPECT_TRUE(banners.empty());
  // The fifth attempt is final: the session is marked failed with file_write_error, the banner is
  // shown, and later deliveries are skipped.
  auto last = run(doc);
  EXPECT_EQ(last.status, ExportStatus::write_failed);
  EXPECT_EQ(last.attempt, 5);
  EXPECT_EQ(last.error, "Not a directory (os error 20)");
  EXPECT_TRUE(
      logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 5/5): Not a directory (os error 20)", LogLevel::error));
  EXPECT_EQ(marks, std::vector<std::string>{"failed s1 file_write_error"});
  EXPECT_EQ(banners, std::vector<std::string>{WRITE_FAILURE_BANNER_MESSAGE});
  EXPECT_TRUE(state.retries.empty());
  EXPECT_EQ(run(doc).status, ExportStatus::already_processed);

  // A payload without a patient cannot be built: each delivery counts as a failed attempt.
  const Json noPatient = record("s2", {{"treatment", {{"findings", {"x"}}}}});
  // Back to a good directory, so that this failure comes from building the record, not from
  // writing it.
  outDir = (dir / "out").string();
  for (int attempt = 1; attempt <= 5; ++attempt) run(noPatient);
  EXPECT_TRUE(logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 5/5): GDT record needs a patient", LogLevel::error));
  EXPECT_EQ(marks.back(), "failed s2 file_write_error");

  // A value too long for a GDT line: the log names the field, never the patient's text.
  Json longName = kPatient;
  // Over 1000 characters cannot fit in a GDT line. The error names field 3101, and the loop below
  // proves the name text never reaches a log.
  longName["lastName"] = "Geheim" + std::string(1000, 'x');
  run(record("s3", {{"patient", longName}, {"treatment", {{"findings", {"x"}}}}}));
  EXPECT_TRUE(
      logged("GDT-Datei-Schreibfehler bei Sitzung (Versuch 1/5): Ein Wert ist zu lang für eine GDT-Zeile (Feld 3101)",
             LogLevel::error));
  for (const auto& [text, level] : logs) EXPECT_EQ(text.find("Geheim"), std::string::npos) << text;
  EXPECT_TRUE(files().empty());
}

// Retry counts are kept per session and cleared by a success, so another session starts again at
// attempt 1.
TEST_F(ExportSessionTest, ASuccessClearsTheRetryCount) {
  const Json payload = {{"patient", kPatient}, {"treatment", {{"findings", {"x"}}}}};
  const std::string good = outDir;
  outDir = (dir / "missing-parent-file" / "out").string();
  test::write_file(dir / "missing-parent-file", "x");
  EXPECT_EQ(run(record("s1", payload)).attempt, 1);
  EXPECT_EQ(run(record("s1", payload)).attempt, 2);
  outDir = good;
  EXPECT_EQ(run(record("s1", payload)).status, ExportStatus::exported);
  EXPECT_TRUE(state.retries.empty());
  outDir = (dir / "missing-parent-file" / "out").string();
  auto other = run(record("s2", payload));
  EXPECT_EQ(other.status, ExportStatus::write_retry_scheduled);
  EXPECT_EQ(other.attempt, 1);
}

TEST_F(ExportSessionTest, OverlappingDeliveriesWriteOnce) {
  const Json doc =
      record("s1", {{"patient", kPatient}, {"treatment", {{"sections", {{{"code", "EKG"}}, {{"code", "SONO"}}}}}}});
  // Both exports are spawned before either finishes. The second finds s1 already in flight and
  // returns in_flight without writing.
  auto a = asio::co_spawn(runtime.executor(), processExportSession(doc, deps()), asio::use_future);
  auto b = asio::co_spawn(runtime.executor(), processExportSession(doc, deps()), asio::use_future);
  auto ra = a.get();
  auto rb = b.get();
  EXPECT_EQ(ra.status, ExportStatus::exported);
  EXPECT_EQ(rb.status, ExportStatus::in_flight);
  EXPECT_EQ(rb.sessionId, "s1");
  // Two sections give two files, written once by the first export only.
  EXPECT_EQ(files().size(), 2u);
  EXPECT_EQ(marks.size(), 1u);
  EXPECT_TRUE(state.inFlight.empty());
}

TEST_F(ExportSessionTest, ALostStatusUpdateIsRepeatedOnALaterDelivery) {
  // Every mark now reports that the cloud did not take it.
  cloudTakes = false;
  const Json doc = record("s1", {{"patient", kPatient}, {"treatment", {{"findings", {"x"}}}}});
  ASSERT_EQ(run(doc).status, ExportStatus::exported);
  EXPECT_EQ(marks, std::vector<std::string>{"synced s1 m"});

  // Within a minute of the last attempt nothing is sent again.
  clock.advance(30s);
  EXPECT_EQ(run(doc).status, ExportStatus::already_processed);
  EXPECT_EQ(marks.size(), 1u);
  // A record the cloud no longer lists as completed needs nothing.
  Json synced = doc;
  // A record the cloud lists as synced needs no repeat, even though more than a minute has now
  // passed.
  synced["status"] = "synced";
  clock.advance(31s);
  EXPECT_EQ(run(synced).status, ExportStatus::already_processed);
  EXPECT_EQ(marks.size(), 1u);

  // Still completed a minute later: the same outcome again, also after a restart (new state).
  SessionExportState restarted(&storage, clock);
  SessionExportDependencies again = deps(&restarted);
  cloudTakes = true;
  logs.clear();
  EXPECT_EQ(runtime.run_blocking(processExportSession(doc, again)).status, ExportStatus::already_processed);
  EXPECT_EQ(marks, (std::vector<std::string>{"synced s1 m", "synced s1 m"}));
  EXPECT_EQ(logTexts(), std::vector<std::string>{"Status der Sitzung s1 in der Cloud nachgetragen."});
  // Once the cloud took it, it is not sent again.
  clock.advance(120s);
  EXPECT_EQ(runtime.run_blocking(processExportSession(doc, again)).status, ExportStatus::already_processed);
  EXPECT_EQ(marks.size(), 2u);
  EXPECT_EQ(files().size(), 1u);

  // A lost failure mark is repeated the same way.
  cloudTakes = false;
  // It has no patient, but the age check decides first, giving stale_failed rather than a build
  // failure.
  Json stale = record("s2", {{"treatment", Json::object()}});
  stale["exportTimestamp"] = kNow - 9 * 86400000LL;
  EXPECT_EQ(runtime.run_blocking(processExportSession(stale, again)).status, ExportStatus::stale_failed);
  // After 61 seconds the lost failure mark is repeated: two synced and two failed marks make four.
  clock.advance(61s);
  EXPECT_EQ(runtime.run_blocking(processExportSession(stale, again)).status, ExportStatus::already_processed);
  EXPECT_EQ(marks.back(), "failed s2 expired_requires_manual_reexport");
  EXPECT_EQ(marks.size(), 4u);
}

// When the bridge ends while an export waits (here for its status update), that export's
// coroutine is destroyed with the core thread's queue, after the state all exports share is
// gone. Taking itself out of that state's in-flight set then would write to freed memory.
TEST(ExportSessionEnd, AnExportDestroyedAfterTheSharedStateLeavesItAlone) {
  test::TempDir dir;
  fs::create_directories(dir / "out");
  ManualClock clock;
  MemoryStorage storage;
  // Heap-allocated so the test can destroy it while the export still refers to it.
  auto state = std::make_unique<SessionExportState>(&storage, clock);
  std::function<void()> update;  // holds the waiting export, as a transfer under way does
  SessionExportDependencies deps{
      .practiceKey = kKey,
      .senderId = std::nullopt,
      .receiverId = std::nullopt,
      .gdtOutDir = (dir / "out").string(),
      .gdtEncoding = "IBM850",
      .state = *state,
      .clock = clock,
      .writeGdtFile = [](std::string, std::string, std::string) -> asio::awaitable<Result<void>> {
        // Writes report success without touching the disk, so the export reaches its status update
        // at once.
        co_return Result<void>::success();
      },
      .addLog = [](std::string, LogLevel) {},
      .markSessionSynced = [&update](std::string, std::vector<std::string>) -> asio::awaitable<bool> {
        // An answer that never comes: the handler stays with the test until it drops it.
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
            [&update](auto handler) {
              // The completion handler moves into a shared_ptr that only update keeps alive, so
              // the export stays suspended until update is cleared.
              auto held = std::make_shared<decltype(handler)>(std::move(handler));
              update = [held] {};
            },
            asio::use_awaitable);
      },
      .markSessionFailed = [](std::string, std::string) -> asio::awaitable<bool> { co_return true; },
      .onStaleSessionDetected = nullptr,
      .onUpdateLatestTreatmentText = nullptr,
      .onExportedCodes = nullptr,
      .sleep = nullptr,
  };
  std::string at = format_iso_utc(from_unix_millis(kNow - 3600000));
  Json doc = {
      {"sessionId", "s-end"},
      {"status", "completed"},
      {"createdAt", at},
      {"updatedAt", at},
      {"encryptedSessionData",
       encryptPvsData(Json{{"patient", kPatient}, {"treatment", {{"sections", {{{"code", "EKG"}}}}}}}.dump(), kKey)}};
  {
    // A local io_context in its own scope, so its destruction at the closing brace destroys the
    // suspended coroutine after the state is gone.
    asio::io_context core;
    // deps is moved in, leaving the coroutine as the only owner of the callbacks.
    asio::co_spawn(core, processExportSession(doc, std::move(deps)), asio::detached);
    // Half a second is enough for the export to write and reach its synced mark.
    core.run_for(500ms);
    ASSERT_TRUE(update) << "the export did not get to its status update";
    // While waiting, the export is registered in the shared state's in-flight set.
    EXPECT_TRUE(state->inFlight.contains("s-end"));
    // The state is destroyed first; the export must then not touch it when the coroutine is
    // destroyed.
    state.reset();     // the controller goes first
    update = nullptr;  // the transfer ends unanswered; the core's queue drops the coroutine
  }
}

}  // namespace
}  // namespace vx::core
