#pragma once

#include <google/firestore/v1/document.pb.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/firestore_field_paths.h"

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

}  // namespace vx::core
