/*
 * Looks up fields in outside JSON and writes compact JSON text. jsonText and jsonFlag both go
 * through jsonField, so a non-object or a missing key gives nothing, and a field of the wrong type
 * is treated as absent.
 */
#include "core/runtime/json_fields.h"

namespace vx::core {

const nlohmann::json* jsonField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> jsonText(const nlohmann::json& object, const char* key) {
  const nlohmann::json* field = jsonField(object, key);
  if (!field || !field->is_string()) return std::nullopt;
  return field->get<std::string>();
}

std::optional<bool> jsonFlag(const nlohmann::json& object, const char* key) {
  const nlohmann::json* field = jsonField(object, key);
  if (!field || !field->is_boolean()) return std::nullopt;
  return field->get<bool>();
}

std::string compactJson(const nlohmann::json& value) {
  // An indent of -1 selects the single-line form, so the ' ' fill character is never used.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string compactJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vx::core
