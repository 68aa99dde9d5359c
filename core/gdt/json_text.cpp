/*
 * Turns loosely typed JSON payload values into text. jsonIsTruthy decides whether a value counts
 * as present, and jsonToText renders it. jsonTextField combines the two, so a field that is
 * absent, null, false, zero, NaN or empty yields nullopt and anything else yields its text.
 */
#include "core/gdt/json_text.h"

#include <cmath>
#include <cstdio>

namespace vx::core::gdt {

bool jsonIsTruthy(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return false;
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case nlohmann::json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case nlohmann::json::value_t::number_float: {
      double d = value.get<double>();
      // NaN compares unequal to zero, so it is excluded explicitly; -0.0 equals 0 and counts as
      // false.
      return d != 0 && !std::isnan(d);
    }
    case nlohmann::json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    // Arrays and objects, even empty ones, count as true.
    default:
      return true;
  }
}

std::string jsonToText(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "";
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::number_float: {
      double d = value.get<double>();
      // A whole float below 1e21 prints without a fraction, so 1234.0 gives "1234"; mapping zero
      // to 0.0 prints -0.0 as "0" rather than "-0".
      if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e21) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", d == 0 ? 0.0 : d);
        return buf;
      }
      return value.dump();
    }
    case nlohmann::json::value_t::array: {
      std::string text;
      bool first = true;
      for (const auto& entry : value) {
        if (!first) text += ',';
        first = false;
        // The recursion renders null entries as empty text and flattens nested lists into the same
        // list, so [1,null,[2,3]] becomes "1,,2,3".
        text += jsonToText(entry);
      }
      return text;
    }
    default:
      return value.dump();
  }
}

std::optional<std::string> jsonTextField(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !jsonIsTruthy(*it)) return std::nullopt;
  return jsonToText(*it);
}

}  // namespace vx::core::gdt
