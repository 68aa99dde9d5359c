#include "core/runtime/json_fields.h"

#include <gtest/gtest.h>

namespace vx::core {
namespace {

using nlohmann::json;

// What the page, the hosted documents and the kept sign-in may send: a field of the wrong type is
// absent, and nothing here throws, not even for a value that is no object.
TEST(JsonFields, WrongTypesAreAbsent) {
  const json object = {{"text", "Müller"}, {"empty", ""},     {"number", 12},
                       {"flag", false},    {"none", nullptr}, {"list", json::array({"a"})}};
  struct Case {
    json value;
    const char* key;
    std::optional<std::string> text;
    std::optional<bool> flag;
    bool field;
  };
  const std::vector<Case> cases = {
      {object, "text", "Müller", std::nullopt, true},
      {object, "empty", "", std::nullopt, true},
      {object, "number", std::nullopt, std::nullopt, true},
      {object, "flag", std::nullopt, false, true},
      {object, "none", std::nullopt, std::nullopt, true},
      {object, "list", std::nullopt, std::nullopt, true},
      {object, "missing", std::nullopt, std::nullopt, false},
      {json::array({"text"}), "text", std::nullopt, std::nullopt, false},
      {json("text"), "text", std::nullopt, std::nullopt, false},
      {json(), "text", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonText(c.value, c.key), c.text) << c.value << " " << c.key;
    EXPECT_EQ(jsonFlag(c.value, c.key), c.flag) << c.value << " " << c.key;
    const json* field = jsonField(c.value, c.key);
    ASSERT_EQ(field != nullptr, c.field) << c.value << " " << c.key;
    if (field) EXPECT_EQ(field, &c.value.at(c.key));
  }
}

// Broken UTF-8 (a file name read in the wrong code page) is written with U+FFFD instead of
// failing the whole write; keys keep their order in an ordered document.
TEST(JsonFields, CompactTextNeverThrows) {
  EXPECT_EQ(compactJson(json{{"a", 1}, {"b", {true, nullptr}}}), R"({"a":1,"b":[true,null]})");
  EXPECT_EQ(compactJson(json{{"name", "M\xFCller"}}), "{\"name\":\"M\xEF\xBF\xBDller\"}");
  nlohmann::ordered_json ordered = nlohmann::ordered_json::object();
  ordered["z"] = "\xC3";
  ordered["a"] = 2;
  EXPECT_EQ(compactJson(ordered), "{\"z\":\"\xEF\xBF\xBD\",\"a\":2}");
}

}  // namespace
}  // namespace vx::core
