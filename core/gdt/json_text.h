#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// How payload values from the cloud product become text. The cloud side writes JSON loosely
// (a patient number may arrive as a number, a list entry as null), so values are turned into
// text the way the product's web client does it.
namespace vx::core::gdt {

// false for null, false, 0 and the empty text; true for everything else.
bool jsonIsTruthy(const nlohmann::json& value);

// Text of a scalar or list as the web client would show it: strings unchanged, numbers in their
// shortest decimal form (1234.0 is "1234"), true/false, lists joined with "," (null entries as
// empty text). An object becomes its compact JSON text, so nothing of it is lost.
std::string jsonToText(const nlohmann::json& value);

// The text of `object[key]` when present and truthy; nullopt when absent, null, false, 0 or "".
std::optional<std::string> jsonTextField(const nlohmann::json& object, const char* key);

}  // namespace vx::core::gdt
