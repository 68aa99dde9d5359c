// The nesting guard in front of every JSON text from outside, and where it stands: a backend
// answer nested too deep is read as not JSON instead of taking the bridge down.
#include "core/runtime/json_nesting.h"

#include <gtest/gtest.h>

#include "core/cloud/pvs_api.h"

namespace vx::core {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStrings) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  } cases[] = {
      {"", 0, true},
      {"[]", 0, false},
      {"[[{}]]", 3, true},
      {"[[{}]]", 2, false},
      {"[\"[[[[\"]", 1, true},
      {"[\"\\\"[[[[\"]", 1, true},
      {"]]]][[", 2, true},
      {std::string(kMaxJsonNesting, '['), kMaxJsonNesting, true},
      {std::string(kMaxJsonNesting + 1, '{'), kMaxJsonNesting, false},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text << " / " << c.limit;
}

TEST(JsonNesting, ABackendAnswerNestedTooDeepCountsAsNotJson) {
  HttpResult ok{HttpResponse{200, std::string(100000, '[') + std::string(100000, ']')}, HttpFailure::none, ""};
  // Like any 2xx answer that is not JSON: a failure, so no data is deleted on its word.
  PvsApiResponse read = normalizePvsResult(ok);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.data, (nlohmann::json{{"error", kPvsAnswerNotJsonText}}));
  HttpResult refused{HttpResponse{500, std::string(300, '{')}, HttpFailure::none, ""};
  EXPECT_TRUE(normalizePvsResult(refused).data.is_string());
}

}  // namespace
}  // namespace vx::core
