// How a control connection's bytes become requests: lines in any pieces, each read as JSON, with
// refusals for what is not JSON, nests too deep or grows past the line limit.
#include "host/control/control_request_reader.h"

#include <gtest/gtest.h>


namespace vx::host {
namespace {

using Json = nlohmann::json;
using Reader = ControlRequestReader;

// Requests as their compact JSON, refusals as "!" and the text.
std::vector<std::string> outcomes(const std::vector<Reader::Item>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.request ? item.request->dump() : "!" + item.refusal);
  return out;
}

TEST(ControlRequestReader, LinesInAnyPiecesEachReadOnce) {
  const std::string bytes = "{\"action\":\"status\"}\r\n\n\r\nnot json\n[1,\n" + std::string(300, '[') + "\n{}";
  const std::vector<std::string> expected = {"{\"action\":\"status\"}", std::string("!") + Reader::kNotJsonText,
                                             std::string("!") + Reader::kNotJsonText, std::string("!") + Reader::kTooDeepText};
  for (std::size_t piece : {1u, 2u, 7u, 1000u}) {
    Reader reader;
    std::vector<std::string> seen;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      auto items = outcomes(reader.feed(std::string_view(bytes).substr(at, piece)));
      seen.insert(seen.end(), items.begin(), items.end());
    }
    EXPECT_EQ(seen, expected) << "pieces of " << piece;
    EXPECT_EQ(outcomes(reader.feed("\n")), std::vector<std::string>{"{}"}) << "the unfinished line waits for its end";
  }
}

TEST(ControlRequestReader, ALineTooLongEndsTheReading) {
  Reader reader;
  EXPECT_TRUE(reader.feed(std::string(Reader::kMaxLineBytes, 'x')).empty());
  EXPECT_EQ(outcomes(reader.feed("xx")), std::vector<std::string>{std::string("!") + Reader::kLineTooLongText});
  EXPECT_TRUE(reader.ended());
  EXPECT_TRUE(reader.feed("{}\n").empty());
}

}  // namespace
}  // namespace vx::host
