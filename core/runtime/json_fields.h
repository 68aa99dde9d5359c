#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Reading the fields of JSON that comes from outside (the page's actions, the hosted documents,
// the kept sign-in) and writing JSON text. A field of the wrong type counts as absent, never as an
// error: whoever reads decides whether absence is a refusal. Values are taken as they are; the
// loose text conversion of treatment payloads (numbers as text) is core/gdt/json_text.h.
namespace vx::core {

// The text of `object[key]` when `object` is an object and the field is a JSON string (the empty
// text included); nullopt when the field is absent or of another type, or `object` is no object.
std::optional<std::string> jsonText(const nlohmann::json& object, const char* key);

// The value of `object[key]` when it is true or false; nullopt otherwise (as jsonText).
std::optional<bool> jsonFlag(const nlohmann::json& object, const char* key);

// The field `object[key]` itself when present, null included; nullptr when absent or `object` is
// no object. Points into `object`.
const nlohmann::json* jsonField(const nlohmann::json& object, const char* key);

// Compact JSON text (no spaces). Text that is not valid UTF-8 is written with U+FFFD in place of
// the broken bytes instead of failing, so writing never throws.
std::string compactJson(const nlohmann::json& value);
std::string compactJson(const nlohmann::ordered_json& value);

}  // namespace vx::core
