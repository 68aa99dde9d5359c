/*
 * Converts between JSON and the document service's REST value forms, and builds commit bodies and
 * reads error answers. toRestValue and toRestFields call each other for outgoing data and keep the
 * key order of ordered_json. fromRestValue and fromRestFields do the same for incoming documents
 * and turn a malformed or unknown value into null instead of failing. restCommitBody wraps one
 * converted write with the update mask its kind needs, and restErrorOf reads a failed answer into
 * a code and a detail text.
 */
#include "core/cloud/firestore_rest_json.h"

#include <cstdint>
#include <limits>

#include "core/cloud/firestore_field_paths.h"
#include "core/runtime/clock.h"
#include "core/runtime/json_fields.h"

namespace vx::core {

using ordered_json = nlohmann::ordered_json;

ordered_json toRestValue(const ordered_json& json) {
  ordered_json value = ordered_json::object();
  switch (json.type()) {
    case ordered_json::value_t::null:
    case ordered_json::value_t::discarded:
    case ordered_json::value_t::binary:  // never in a record: the bridge's JSON comes from text
      value["nullValue"] = nullptr;
      break;
    case ordered_json::value_t::boolean:
      value["booleanValue"] = json.get<bool>();
      break;
    case ordered_json::value_t::number_integer:
      // The REST form carries 64-bit integers as decimal strings, so 42 becomes {"integerValue":
      // "42"}.
      value["integerValue"] = std::to_string(json.get<std::int64_t>());
      break;
    case ordered_json::value_t::number_unsigned: {
      // Unsigned values up to INT64_MAX stay integers; above that, for example 2^64-1, they go out
      // as doubles, which keep only 53 bits of precision.
      auto number = json.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        value["integerValue"] = std::to_string(number);
      else
        value["doubleValue"] = static_cast<double>(number);
      break;
    }
    case ordered_json::value_t::number_float:
      value["doubleValue"] = json.get<double>();
      break;
    case ordered_json::value_t::string:
      value["stringValue"] = json.get<std::string>();
      break;
    case ordered_json::value_t::array: {
      ordered_json array = ordered_json::object();
      // An empty list gives {"arrayValue": {}} with no "values" key, and an empty object likewise
      // gives {"mapValue": {}}.
      if (!json.empty()) {
        array["values"] = ordered_json::array();
        for (const auto& item : json) array["values"].push_back(toRestValue(item));
      }
      value["arrayValue"] = std::move(array);
      break;
    }
    case ordered_json::value_t::object: {
      ordered_json map = ordered_json::object();
      if (!json.empty()) map["fields"] = toRestFields(json);
      value["mapValue"] = std::move(map);
      break;
    }
  }
  return value;
}

ordered_json toRestFields(const ordered_json& object) {
  ordered_json fields = ordered_json::object();
  for (const auto& [key, item] : object.items()) fields[key] = toRestValue(item);
  return fields;
}

namespace {

nlohmann::json timestampText(const nlohmann::json& text) {
  if (!text.is_string()) return nullptr;
  // Parsing and reformatting gives the same layout format_iso_utc produces for gRPC timestamps; a
  // non-string value gives null.
  auto instant = parse_iso8601(text.get<std::string>(), system_clock());
  if (!instant) return text;  // as the service wrote it rather than nothing
  return format_iso_utc(*instant);
}

// Takes a JSON integer as it is, or a string that std::stoll reads to its end: "12" gives 12,
// "12a" stops after two characters and gives null, and text that is out of range or not a number
// throws inside the try and gives null.
nlohmann::json integerOf(const nlohmann::json& integer) {
  if (integer.is_number_integer()) return integer;
  if (!integer.is_string()) return nullptr;
  const std::string& text = integer.get_ref<const std::string&>();
  try {
    std::size_t used = 0;
    long long number = std::stoll(text, &used);
    if (used == text.size()) return static_cast<std::int64_t>(number);
  } catch (const std::exception&) {
  }
  return nullptr;
}

}  // namespace

nlohmann::json fromRestValue(const nlohmann::json& value) {
  // Non-objects and empty objects are null; only the first member is read, so any further members
  // are ignored.
  if (!value.is_object() || value.empty()) return nullptr;
  const auto first = value.begin();  // a value holds exactly one kind
  const std::string& kind = first.key();
  const nlohmann::json& item = first.value();
  if (kind == "nullValue") return nullptr;
  if (kind == "booleanValue") return item.is_boolean() ? item : nlohmann::json(nullptr);
  if (kind == "integerValue") return integerOf(item);
  if (kind == "doubleValue") return item.is_number() || item.is_string() ? item : nlohmann::json(nullptr);
  if (kind == "stringValue" || kind == "bytesValue" || kind == "referenceValue")
    return item.is_string() ? item : nlohmann::json(nullptr);
  if (kind == "timestampValue") return timestampText(item);
  if (kind == "geoPointValue") {
    if (!item.is_object()) return nullptr;
    // Missing coordinates default to 0.0 rather than making the whole point null.
    return nlohmann::json{{"latitude", item.value("latitude", 0.0)}, {"longitude", item.value("longitude", 0.0)}};
  }
  if (kind == "arrayValue") {
    auto array = nlohmann::json::array();
    if (item.is_object() && item.contains("values") && item["values"].is_array())
      for (const auto& element : item["values"]) array.push_back(fromRestValue(element));
    return array;
  }
  if (kind == "mapValue") {
    // A map without "fields" is an empty object; fromRestFields also returns an empty object when
    // "fields" is not an object.
    if (item.is_object() && item.contains("fields")) return fromRestFields(item["fields"]);
    return nlohmann::json::object();
  }
  return nullptr;
}

nlohmann::json fromRestFields(const nlohmann::json& fields) {
  auto object = nlohmann::json::object();
  if (!fields.is_object()) return object;
  for (const auto& [key, item] : fields.items()) object[key] = fromRestValue(item);
  return object;
}

// Example with {"a":{"b":1}}: update masks ["a"] and adds exists:true, so the whole map a is
// replaced and a missing document fails; merge masks ["a.b"] and leaves a's other keys alone; set
// sends no mask, so the document keeps only the fields sent.
std::string restCommitBody(RestWriteKind kind, const std::string& documentName, const ordered_json& fields) {
  ordered_json write = ordered_json::object();
  write["update"] = {{"name", documentName}, {"fields", toRestFields(fields)}};
  if (kind == RestWriteKind::update) {
    write["updateMask"] = {{"fieldPaths", updateFieldPaths(fields)}};
    write["currentDocument"] = {{"exists", true}};
  } else if (kind == RestWriteKind::merge) {
    write["updateMask"] = {{"fieldPaths", mergeFieldPaths(fields)}};
  }
  ordered_json body = ordered_json::object();
  body["writes"] = ordered_json::array({std::move(write)});
  return compactJson(body);
}

RestError restErrorOf(int httpStatus, std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  // parse is called with exceptions off, so unparsable text yields a discarded value; that value,
  // like any body without an object "error", falls through to the HTTP status.
  if (json.is_object() && json.contains("error") && json["error"].is_object()) {
    const auto& error = json["error"];
    RestError result;
    if (error.contains("status") && error["status"].is_string())
      result.code = firestoreCodeFromName(error["status"].get<std::string>());
    else
      result.code = firestoreCodeFromHttpStatus(httpStatus);
    if (error.contains("message") && error["message"].is_string()) result.detail = error["message"];
    // An empty or missing message leaves "HTTP <status>" as the detail, so the detail is never
    // empty.
    if (result.detail.empty()) result.detail = "HTTP " + std::to_string(httpStatus);
    return result;
  }
  return {firestoreCodeFromHttpStatus(httpStatus), "HTTP " + std::to_string(httpStatus)};
}

}  // namespace vx::core
