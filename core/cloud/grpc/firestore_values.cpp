/*
 * Converts JSON to and from the protobuf Value messages of the document service. toFirestoreValue
 * and toFirestoreFields call each other to fill a Value or fields map that the caller owns, in
 * place. fromFirestoreValue and fromFirestoreFields walk a received document back into JSON,
 * turning timestamps, bytes and geo points into text or plain objects.
 */
#include "core/cloud/grpc/firestore_values.h"

#include <chrono>

#include "core/crypto/base64.h"
#include "core/runtime/clock.h"

namespace vx::core {

namespace v1 = google::firestore::v1;

void toFirestoreValue(const nlohmann::ordered_json& json, v1::Value& value) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
      value.set_null_value(google::protobuf::NULL_VALUE);
      break;
    case nlohmann::ordered_json::value_t::boolean:
      value.set_boolean_value(json.get<bool>());
      break;
    case nlohmann::ordered_json::value_t::number_integer:
      value.set_integer_value(json.get<std::int64_t>());
      break;
    case nlohmann::ordered_json::value_t::number_unsigned: {
      auto number = json.get<std::uint64_t>();
      // An unsigned number above INT64_MAX cannot be an integerValue and is sent as a double;
      // 2^63, for example, goes out as 9.223372036854776e18.
      if (number <= static_cast<std::uint64_t>(INT64_MAX))
        value.set_integer_value(static_cast<std::int64_t>(number));
      else
        value.set_double_value(static_cast<double>(number));
      break;
    }
    case nlohmann::ordered_json::value_t::number_float:
      value.set_double_value(json.get<double>());
      break;
    case nlohmann::ordered_json::value_t::string:
      value.set_string_value(json.get<std::string>());
      break;
    case nlohmann::ordered_json::value_t::array: {
      auto* array = value.mutable_array_value();
      // add_values appends a fresh element for each item, so the list keeps its order; an empty
      // list still selects array_value and gives an empty arrayValue rather than null.
      for (const auto& item : json) toFirestoreValue(item, *array->add_values());
      break;
    }
    case nlohmann::ordered_json::value_t::object:
      // mutable_map_value selects the map kind even for an empty object, so {} is stored as an
      // empty map and not as null.
      toFirestoreFields(json, *value.mutable_map_value()->mutable_fields());
      break;
    case nlohmann::ordered_json::value_t::binary: {
      const auto& bytes = json.get_binary();
      // Binary JSON is sent as raw bytes_value; reading it back gives its Base64 text, not binary.
      value.set_bytes_value(std::string(bytes.begin(), bytes.end()));
      break;
    }
  }
}

void toFirestoreFields(const nlohmann::ordered_json& object, FirestoreFields& fields) {
  // fields[key] inserts the entry that the recursive call then fills in place.
  for (const auto& [key, item] : object.items()) toFirestoreValue(item, fields[key]);
}

nlohmann::json fromFirestoreValue(const v1::Value& value) {
  switch (value.value_type_case()) {
    case v1::Value::kNullValue:
    case v1::Value::VALUE_TYPE_NOT_SET:
      return nullptr;
    case v1::Value::kBooleanValue:
      return value.boolean_value();
    case v1::Value::kIntegerValue:
      return value.integer_value();
    case v1::Value::kDoubleValue:
      return value.double_value();
    case v1::Value::kStringValue:
      return value.string_value();
    case v1::Value::kTimestampValue: {
      // Seconds and nanos are added up and cast down to system_clock's tick; for example, 1 second
      // and 500000000 nanos is 1.5 s after the epoch before formatting.
      auto instant =
          std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(value.timestamp_value().seconds()) +
              std::chrono::nanoseconds(value.timestamp_value().nanos())));
      return format_iso_utc(instant);
    }
    case v1::Value::kBytesValue: {
      const std::string& bytes = value.bytes_value();
      // The byte string is viewed as uint8_t without copying for base64Encode.
      return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    case v1::Value::kReferenceValue:
      return value.reference_value();
    case v1::Value::kGeoPointValue:
      return nlohmann::json{{"latitude", value.geo_point_value().latitude()},
                            {"longitude", value.geo_point_value().longitude()}};
    case v1::Value::kArrayValue: {
      auto array = nlohmann::json::array();
      for (const auto& item : value.array_value().values()) array.push_back(fromFirestoreValue(item));
      return array;
    }
    case v1::Value::kMapValue:
      return fromFirestoreFields(value.map_value().fields());
    default:
      // Pipeline-only kinds (field references, functions) never occur in stored documents.
      return nullptr;
  }
}

nlohmann::json fromFirestoreFields(const FirestoreFields& fields) {
  auto object = nlohmann::json::object();
  // nlohmann::json keeps object keys sorted, so the result's keys are in alphabetical order,
  // whatever order the protobuf map gives them in.
  for (const auto& [key, item] : fields) object[key] = fromFirestoreValue(item);
  return object;
}

}  // namespace vx::core
