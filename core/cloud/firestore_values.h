#pragma once

#include <google/firestore/v1/document.pb.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vx::core {

using FirestoreFields = google::protobuf::Map<std::string, google::firestore::v1::Value>;

// JSON → document values: texts, booleans, null, whole numbers (integerValue), other numbers
// (doubleValue), lists (arrayValue) and objects (mapValue), keys in their order.
void toFirestoreValue(const nlohmann::ordered_json& json, google::firestore::v1::Value& value);
void toFirestoreFields(const nlohmann::ordered_json& object, FirestoreFields& fields);

// Document values → JSON. Timestamps become ISO 8601 UTC texts with milliseconds
// ("2024-05-02T08:00:00.000Z"), bytes their Base64 text, references their document name,
// geo points {"latitude","longitude"}.
nlohmann::json fromFirestoreValue(const google::firestore::v1::Value& value);
nlohmann::json fromFirestoreFields(const FirestoreFields& fields);

// A field name as one segment of a field path: plain names stay as they are, any other name is
// quoted in back-ticks with "`" and "\" escaped.
std::string fieldPathSegment(std::string_view name);

// The field paths a merge-write names: every leaf of `object` (maps are followed into, an empty
// map is a leaf), as a merge of the web client does.
std::vector<std::string> mergeFieldPaths(const nlohmann::ordered_json& object);

}  // namespace vx::core
