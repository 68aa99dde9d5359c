/*
 * Checks the JSON helpers between plain record JSON and the Firestore REST form. toRestValue wraps
 * each JSON value in a typed REST object, and fromRestValue reads one back into plain JSON.
 * restCommitBody builds the commit request text for set, update and merge writes. restErrorOf and
 * firestoreErrorText turn an HTTP status and body into a code and a user message. Each test walks
 * a table of cases, and every row is traced so a failing row can be identified.
 */
#include "core/cloud/firestore_rest_json.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace {

using ordered_json = nlohmann::ordered_json;

// A record value, its REST form, and the value read back from that form.
struct ValueCase {
  // Label that SCOPED_TRACE prints when this row fails.
  const char* name;
  const char* json;
  const char* rest;
  const char* readBack;  // nullptr: the value itself
};

// Whole numbers go out as decimal strings under integerValue, so 1714636800000 keeps every digit.
// Only a number beyond int64, such as 18446744073709551615, becomes a doubleValue, and it reads
// back as the rounded double. Empty lists and maps lose their inner values or fields key.
const ValueCase kValues[] = {
    {"text", R"("Grüße €")", R"({"stringValue":"Grüße €"})", nullptr},
    {"empty text", R"("")", R"({"stringValue":""})", nullptr},
    {"true", "true", R"({"booleanValue":true})", nullptr},
    {"null", "null", R"({"nullValue":null})", nullptr},
    {"whole number as decimal text", "1714636800000", R"({"integerValue":"1714636800000"})", nullptr},
    {"negative whole number", "-42", R"({"integerValue":"-42"})", nullptr},
    {"largest int64", "9223372036854775807", R"({"integerValue":"9223372036854775807"})", nullptr},
    {"above int64 becomes a double", "18446744073709551615", R"({"doubleValue":1.8446744073709552e19})",
     "1.8446744073709552e19"},
    {"fraction", "0.5", R"({"doubleValue":0.5})", nullptr},
    {"list", R"(["SONO",1,null])",
     R"({"arrayValue":{"values":[{"stringValue":"SONO"},{"integerValue":"1"},{"nullValue":null}]}})", nullptr},
    {"empty list", "[]", R"({"arrayValue":{}})", nullptr},
    {"map keeps key order", R"({"z":"1","a":{"b":false}})",
     R"({"mapValue":{"fields":{"z":{"stringValue":"1"},"a":{"mapValue":{"fields":{"b":{"booleanValue":false}}}}}}})",
     nullptr},
    {"empty map", "{}", R"({"mapValue":{}})", nullptr},
};

TEST(FirestoreRestJson, ValuesMapBothWays) {
  for (const auto& c : kValues) {
    SCOPED_TRACE(c.name);
    // ordered_json keeps map keys in insertion order, which the "map keeps key order" row depends
    // on.
    auto value = ordered_json::parse(c.json);
    auto rest = toRestValue(value);
    EXPECT_EQ(rest.dump(), ordered_json::parse(c.rest).dump());  // dump: key order counts
    // fromRestValue takes plain nlohmann::json, so the REST form is re-parsed from its text, and
    // the check below ignores key order.
    auto back = fromRestValue(nlohmann::json::parse(rest.dump()));
    EXPECT_EQ(back, nlohmann::json::parse(c.readBack ? c.readBack : c.json));
  }
}

// Kinds the service writes that the bridge never sends: read as the gRPC client reads them.
TEST(FirestoreRestJson, ServiceOnlyKindsReadAsTheGrpcClientReadsThem) {
  // Timestamps read back as UTC text with exactly three fraction digits. .123456 is cut to .123, a
  // missing fraction gives .000, and a +02:00 offset is moved to Z. A bad integer string, an
  // unknown kind and an empty object read as null. A geopoint without coordinates reads as zeros.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"timestampValue":"2024-05-02T08:00:00.123456Z"})", R"("2024-05-02T08:00:00.123Z")"},
      {R"({"timestampValue":"2024-05-02T08:00:00Z"})", R"("2024-05-02T08:00:00.000Z")"},
      {R"({"timestampValue":"2024-05-02T10:00:00.5+02:00"})", R"("2024-05-02T08:00:00.500Z")"},
      {R"({"integerValue":"-9223372036854775808"})", "-9223372036854775808"},
      {R"({"integerValue":"12x"})", "null"},
      {R"({"doubleValue":"NaN"})", R"("NaN")"},
      {R"({"bytesValue":"AP8="})", R"("AP8=")"},
      {R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})",
       R"("projects/p/databases/(default)/documents/a/b")"},
      {R"({"geoPointValue":{"latitude":52.5,"longitude":13.4}})", R"({"latitude":52.5,"longitude":13.4})"},
      {R"({"geoPointValue":{}})", R"({"latitude":0.0,"longitude":0.0})"},
      {R"({"somethingNew":1})", "null"},
      {"{}", "null"},
  };
  for (const auto& [rest, json] : cases) {
    SCOPED_TRACE(rest);
    EXPECT_EQ(fromRestValue(nlohmann::json::parse(rest)), nlohmann::json::parse(json));
  }
}

// The three write kinds share one update document and differ only in what follows it. update adds
// a mask of top-level names and requires the document to exist. merge's mask names each leaf, so
// the empty map b counts as one. sender-id is backtick-quoted in both masks.
TEST(FirestoreRestJson, CommitBodiesOfTheThreeWrites) {
  const auto fields = ordered_json::parse(R"({"status":"synced","meta":{"a":1,"b":{}},"sender-id":"x"})");
  const std::string name = "projects/p/databases/(default)/documents/practices/p1/pvsSessions/s1";
  const std::string update =
      R"({"name":"projects/p/databases/(default)/documents/practices/p1/pvsSessions/s1","fields":{"status":{"stringValue":"synced"},"meta":{"mapValue":{"fields":{"a":{"integerValue":"1"},"b":{"mapValue":{}}}}},"sender-id":{"stringValue":"x"}}})";
  // Compared as exact text, so the order of fields in the body follows the ordered_json input.
  EXPECT_EQ(restCommitBody(RestWriteKind::set, name, fields), R"({"writes":[{"update":)" + update + "}]}");
  EXPECT_EQ(restCommitBody(RestWriteKind::update, name, fields),
            R"({"writes":[{"update":)" + update +
                R"(,"updateMask":{"fieldPaths":["status","meta","`sender-id`"]},"currentDocument":{"exists":true}}]})");
  EXPECT_EQ(restCommitBody(RestWriteKind::merge, name, fields),
            R"({"writes":[{"update":)" + update +
                R"(,"updateMask":{"fieldPaths":["status","meta.a","meta.b","`sender-id`"]}}]})");
}

TEST(FirestoreRestJson, ErrorAnswersNameTheKindAndTheServicesMessage) {
  struct Case {
    int status;
    const char* body;
    FirestoreCode code;
    const char* detail;
  };
  // The service's message becomes the detail when the body holds one; otherwise the detail is
  // "HTTP" plus the status. In that case the code comes from the HTTP status alone, and 418 falls
  // to unknown.
  const Case cases[] = {
      {404, R"({"error":{"code":404,"message":"no entity to update","status":"NOT_FOUND"}})", FirestoreCode::not_found,
       "no entity to update"},
      {403, R"({"error":{"code":403,"message":"PERMISSION_DENIED: rules","status":"PERMISSION_DENIED"}})",
       FirestoreCode::permission_denied, "PERMISSION_DENIED: rules"},
      // The status name decides, not the HTTP status.
      {400, R"({"error":{"code":400,"message":"m","status":"FAILED_PRECONDITION"}})",
       FirestoreCode::failed_precondition, "m"},
      {401, R"({"error":{"code":401}})", FirestoreCode::unauthenticated, "HTTP 401"},
      {503, "<html>Service Unavailable</html>", FirestoreCode::unavailable, "HTTP 503"},
      {500, "", FirestoreCode::internal, "HTTP 500"},
      {429, R"({"error":"quota"})", FirestoreCode::resource_exhausted, "HTTP 429"},
      {418, "teapot", FirestoreCode::unknown, "HTTP 418"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    RestError error = restErrorOf(c.status, c.body);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.detail, c.detail);
  }
  // The detail is appended in parentheses, and the parentheses are left out when it is empty.
  EXPECT_EQ(firestoreErrorText(FirestoreCode::not_found, "no entity"), "Das Dokument existiert nicht (no entity)");
  EXPECT_EQ(firestoreErrorText(FirestoreCode::unavailable, ""), "Der Dokumentendienst ist nicht erreichbar");
  EXPECT_EQ(firestoreCodeFromName("UNAUTHENTICATED"), FirestoreCode::unauthenticated);
  // Names match only in their exact upper-case form.
  EXPECT_EQ(firestoreCodeFromName("not_found"), FirestoreCode::unknown);
}

}  // namespace
}  // namespace vx::core
