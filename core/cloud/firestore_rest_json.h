#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/cloud/firestore_error_text.h"

// The document service's REST JSON forms (Firestore v1): values, the body of one commit, and
// error answers. Text only; sending it is the REST store's business.
namespace vx::core {

// JSON → REST value: {"stringValue"}, {"booleanValue"}, {"nullValue": null}, whole numbers as
// {"integerValue": "<decimal text>"} (64 bits; larger ones as doubles, as the gRPC client does),
// other numbers {"doubleValue"}, lists {"arrayValue": {"values": […]}} (an empty list without
// "values"), objects {"mapValue": {"fields": {…}}} with their keys in order.
nlohmann::ordered_json toRestValue(const nlohmann::ordered_json& json);
// An object's members as a REST "fields" map.
nlohmann::ordered_json toRestFields(const nlohmann::ordered_json& object);

// REST value → JSON, as the gRPC client reads documents: timestamps as ISO 8601 UTC texts with
// milliseconds, bytes as their Base64 text, references as the document name, geo points as
// {"latitude","longitude"}; doubles given as "NaN" / "Infinity" / "-Infinity" stay those texts
// (JSON has no such numbers). A value of no known kind is null.
nlohmann::json fromRestValue(const nlohmann::json& value);
nlohmann::json fromRestFields(const nlohmann::json& fields);

enum class RestWriteKind {
  set,     // the document holds exactly these fields afterwards
  update,  // the named top-level fields are set; the document must exist
  merge,   // every leaf named is set; the document is created when missing
};

// The body of POST …/documents:commit with one write of `fields` to the document
// `documentName` ("projects/<p>/databases/(default)/documents/<path>").
std::string restCommitBody(RestWriteKind kind, const std::string& documentName, const nlohmann::ordered_json& fields);

// What a failed answer says: {"error": {"code", "message", "status"}} as Google's services send
// it, or — for a body that is no such object (a proxy's page) — the kind the HTTP status stands
// for with "HTTP <status>" as the detail.
struct RestError {
  FirestoreCode code = FirestoreCode::unknown;
  std::string detail;
};
RestError restErrorOf(int httpStatus, std::string_view body);

}  // namespace vx::core
