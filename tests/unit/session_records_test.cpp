/*
 * Checks the cloud session records against exact JSON text. Payloads and records serialize
 * compactly in a fixed key order and read back leniently, dropping fields of the wrong type.
 * Timestamps come from a ManualClock, so the expected ISO strings are fixed. The tests also cover
 * random version-4 session IDs, the number and text forms readSessionTimeMs accepts or rejects,
 * and how UTC instants convert to local calendar time under a clock offset.
 */
#include "core/cloud/session_records.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/runtime/manual_clock.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;

TEST(SessionRecords, ImportPayloadIsCompactWithKeysInOrderAndNoEmptyFiles) {
  ImportPayload payload;
  // An empty firstName is still written as an empty string, and with no files yet the text has no
  // files key at all.
  payload.patient = {"4711", "Müller", "", "01021970", "F", "EKG", "6301"};
  EXPECT_EQ(payload.toText(),
            R"({"patient":{"id":"4711","lastName":"Müller","firstName":"","dateOfBirth":"01021970",)"
            R"("gender":"F","deviceCode":"EKG","recordType":"6301"}})");

  payload.files.push_back({"a.pdf", "practices/p/pvsSessions/s/files/a.pdf", "application/pdf", 1234});
  // The search below pins the first file's whole object but only the opening brace of the second,
  // so the zero-size entry's fields are not checked.
  payload.files.push_back({"a.pdf", "practices/p/pvsSessions/s/files/a.pdf", "application/pdf", 0});
  std::string text = payload.toText();
  EXPECT_NE(text.find(R"(,"files":[{"name":"a.pdf","storagePath":"practices/p/pvsSessions/s/files/a.pdf",)"
                      R"("mimeType":"application/pdf","sizeBytes":1234},{)"),
            std::string::npos)
      << text;
}

TEST(SessionRecords, HeartbeatCarriesVersionCapabilitiesAndOneTime) {
  ManualClock clock(from_unix_millis(1714636800123));
  // The device ID passes through unchanged, and lastActive and updatedAt both show the clock's
  // instant with its milliseconds.
  auto json = makeHeartbeatRecord("p1", "0f8c…", clock).toJson();
  EXPECT_EQ(json.dump(),
            R"({"deviceId":"0f8c…","practiceId":"p1","status":"online","bridgeVersion":"2.6.0",)"
            R"("capabilities":["sections-v2","abbr-v2"],"lastActive":"2024-05-02T08:00:00.123Z",)"
            R"("updatedAt":"2024-05-02T08:00:00.123Z"})");
}

TEST(SessionRecords, RecordsReadLenientlyAndRoundTrip) {
  auto record = SessionRecord::fromJson(nlohmann::json::parse(R"({
    "sessionId": "s1", "status": "completed", "createdAt": 5, "updatedAt": "2024-05-02T08:00:00.000Z",
    "encryptedSessionData": "PVS_SECURE_CIPHER:abc", "exportTimestamp": 1714636800, "exportedCodes": ["A", 3],
    "unknown": true })"));
  EXPECT_EQ(record.sessionId, "s1");
  EXPECT_FALSE(record.createdAt);  // wrong type: absent
  // exportTimestamp keeps the raw JSON value, while the number 3 is dropped from exportedCodes
  // without failing the rest of the list.
  EXPECT_EQ(record.exportTimestamp, nlohmann::json(1714636800));
  EXPECT_EQ(record.exportedCodes, (std::vector<std::string>{"A"}));
  // Reading what toJson wrote and writing it again must give identical JSON, so no field shifts on
  // a second pass.
  EXPECT_EQ(SessionRecord::fromJson(record.toJson()).toJson(), record.toJson());
  EXPECT_FALSE(SessionRecord::fromJson(nlohmann::json::array()).sessionId);

  ManualClock clock(from_unix_millis(1714636800000));
  // The pending record fixes deviceId and status and stamps createdAt and updatedAt with the same
  // clock instant.
  auto pending = makePendingSessionRecord("s2", "PVS_SECURE_CIPHER:x", clock).toJson();
  EXPECT_EQ(pending.dump(),
            R"({"sessionId":"s2","deviceId":"desktop-bridge-app","status":"pending","createdAt":"2024-05-02T08:00:00.000Z",)"
            R"("updatedAt":"2024-05-02T08:00:00.000Z","encryptedSessionData":"PVS_SECURE_CIPHER:x"})");
}

TEST(SessionRecords, SessionIdsAreRandomVersion4Uuids) {
  std::string a = makeSessionId(), b = makeSessionId();
  // The pattern requires lowercase hex, version digit 4 and a variant digit of 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))) << a;
  EXPECT_NE(a, b);
}

TEST(SessionRecords, SessionTimesFromNumbersAndTexts) {
  ManualClock clock(from_unix_millis(0), 2h);  // local time is UTC+2
  const std::int64_t moment = 1714636800000;   // 2024-05-02T08:00:00Z
  struct Case {
    nlohmann::json value;
    std::optional<std::int64_t> millis;
  };
  // Numbers above 1e11 are milliseconds and others are seconds: 1714636800 becomes 1714636800000,
  // and 1714636800.5 keeps its fraction as 1714636800500. Texts with a zone use it, and texts
  // without one are read in the clock's UTC+2. Impossible days, dotted day-first dates, trailing
  // text and values that are neither string nor number give nullopt.
  const std::vector<Case> cases = {
      {1714636800, moment},
      {1714636800000, moment},
      {1714636800.5, moment + 500},
      {100000000000, 100000000000000},  // not above 1e11: seconds
      {"2024-05-02T08:00:00.000Z", moment},
      {"9999-01-01T00:00:00Z", std::nullopt},
      {"2024-05-02T10:00:00+02:00", moment},
      {"2024-05-02T09:00:00.5+0100", moment + 500},
      {"2024-05-02T10:00:00", moment},  // no zone: local time
      {"2024-05-02 10:00", moment},
      {"2024-05-02", moment - 8 * 3600000},  // a date alone: midnight UTC
      {"2024-02-30", std::nullopt},
      {"02.05.2024", std::nullopt},
      {"2024-05-02T08:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readSessionTimeMs(c.value, clock), c.millis) << c.value.dump();
  }
}

TEST(SessionRecords, ExportPayloadToleratesMissingAndWrongTypes) {
  // Wrong types are dropped field by field: lastName, a number, is absent while id and senderId
  // survive, treatment stays raw JSON with its non-string element, and a null report counts as
  // absent.
  auto payload = ExportPayload::fromJson(nlohmann::json::parse(R"({
    "patient": {"id": "12", "lastName": 5, "senderId": "TOMEDO1"},
    "treatment": {"findings": ["a", 1]}, "summary": "S", "report": null, "extra": [1] })"));
  ASSERT_TRUE(payload.patient);
  EXPECT_EQ(payload.patient->id, "12");
  EXPECT_FALSE(payload.patient->lastName);
  EXPECT_EQ(payload.patient->senderId, "TOMEDO1");
  ASSERT_TRUE(payload.treatment);
  EXPECT_EQ((*payload.treatment)["findings"][1], 1);
  EXPECT_EQ(payload.summary, nlohmann::json("S"));
  EXPECT_FALSE(payload.report);

  // A patient that is not an object, a null treatment and a non-object root all leave fields empty
  // rather than throwing.
  auto bare = ExportPayload::fromJson(nlohmann::json::parse(R"({"patient": "x", "treatment": null})"));
  EXPECT_FALSE(bare.patient);
  EXPECT_FALSE(bare.treatment);
  EXPECT_FALSE(ExportPayload::fromJson(nlohmann::json(42)).treatment);
}

TEST(Clock, LocalCalendarTimeFollowsTheOffset) {
  ManualClock clock(from_unix_millis(0), -5h);
  // At UTC-5, midnight UTC is 19:00 on the previous local day, and from_local must lead back to
  // the same millisecond.
  CivilTime local = to_local(clock, from_unix_millis(1714608000000));  // 2024-05-02T00:00:00Z
  EXPECT_EQ(local.day, 1);
  EXPECT_EQ(local.hour, 19);
  EXPECT_EQ(unix_millis(from_local(clock, local)), 1714608000000);
  // One millisecond before the epoch prints as the previous second plus 999 ms, so negative values
  // round down rather than toward zero.
  EXPECT_EQ(format_iso_utc(from_unix_millis(-1)), "1969-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace vx::core
