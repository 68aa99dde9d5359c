/*
 * Checks conversion between record JSON and Firestore protobuf values. toFirestoreFields fills a
 * field map, fromFirestoreFields and fromFirestoreValue read it back, fieldPathSegment quotes a
 * key for a field path, and mergeFieldPaths lists the paths a merge write names.
 */
#include "core/cloud/grpc/firestore_values.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace {

TEST(FirestoreValues, RecordFieldsSurviveTheWayThereAndBack) {
  auto fields = nlohmann::ordered_json::parse(R"({
    "sessionId": "0f8fad5b-d9cb-469f-a165-70867728950e", "status": "synced",
    "exportedCodes": ["SONO", "EKG"], "exportTimestamp": 1714636800000, "ratio": 0.5,
    "failureReason": null, "open": false, "patient": {"id": "123", "tags": []}, "empty": {}
  })");
  FirestoreFields proto;
  toFirestoreFields(fields, proto);
  // The kinds are checked directly: whole numbers must be stored as integer values and fractions
  // as doubles.
  EXPECT_EQ(proto.at("exportTimestamp").value_type_case(), google::firestore::v1::Value::kIntegerValue);
  EXPECT_EQ(proto.at("ratio").value_type_case(), google::firestore::v1::Value::kDoubleValue);
  // The input is re-parsed as plain json because fromFirestoreFields returns nlohmann::json, not
  // ordered_json.
  EXPECT_EQ(fromFirestoreFields(proto), nlohmann::json::parse(fields.dump()));
}

TEST(FirestoreValues, TimestampsAndBytesBecomeTexts) {
  google::firestore::v1::Value value;
  value.mutable_timestamp_value()->set_seconds(1714636800);
  value.mutable_timestamp_value()->set_nanos(123456789);
  // 123456789 nanos are cut to .123, not rounded.
  EXPECT_EQ(fromFirestoreValue(value), "2024-05-02T08:00:00.123Z");
  value.set_bytes_value(std::string("\x00\xff", 2));
  // The bytes 00 FF come back as their base64 text.
  EXPECT_EQ(fromFirestoreValue(value), "AP8=");
}

// Letters, digits and underscores stay bare unless the name starts with a digit. A leading digit,
// a dot or an empty name gets backticks, and backtick and backslash inside are escaped with a
// backslash.
TEST(FirestoreValues, FieldPathsQuoteWhatIsNotAPlainName) {
  EXPECT_EQ(fieldPathSegment("updatedAt"), "updatedAt");
  EXPECT_EQ(fieldPathSegment("_x9"), "_x9");
  EXPECT_EQ(fieldPathSegment("9lives"), "`9lives`");
  EXPECT_EQ(fieldPathSegment("a.b"), "`a.b`");
  EXPECT_EQ(fieldPathSegment("back`tick\\"), "`back\\`tick\\\\`");
  EXPECT_EQ(fieldPathSegment(""), "``");
}

TEST(FirestoreValues, MergeNamesEveryLeafAsTheWebClientDoes) {
  auto fields =
      nlohmann::ordered_json::parse(R"({"status":"online","meta":{"a":1,"b":{"c":2}},"empty":{},"list":[1]})");
  // Nested maps are walked down to their leaves, but an empty map and a list each count as a
  // single leaf.
  EXPECT_EQ(mergeFieldPaths(fields), (std::vector<std::string>{"status", "meta.a", "meta.b.c", "empty", "list"}));
}

}  // namespace
}  // namespace vx::core
