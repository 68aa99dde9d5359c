#include "core/cloud/grpc/live_query_view.h"

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vx::core {
namespace {

using Kind = DocumentChange::Kind;

constexpr const char* kRoot = "projects/demo-bridge/databases/(default)/documents/practices/p1/pvsSessions/";

// One response of a recorded stream in text format; "DOC(x)" stands for the name of document x.
google::firestore::v1::ListenResponse response(std::string text) {
  for (std::size_t at; (at = text.find("DOC(")) != std::string::npos;) {
    auto close = text.find(')', at);
    text.replace(at, close - at + 1, std::string("\"") + kRoot + text.substr(at + 4, close - at - 4) + "\"");
  }
  google::firestore::v1::ListenResponse parsed;
  if (!google::protobuf::TextFormat::ParseFromString(text, &parsed)) ADD_FAILURE() << "unparsable: " << text;
  return parsed;
}

// Document `id` at `version`: its field "n" holds the version, so a new version is new data.
std::string doc(const std::string& id, const std::string& status, int version) {
  return "document_change { document { name: DOC(" + id + ") fields { key: \"status\" value { string_value: \"" +
         status + "\" } } fields { key: \"n\" value { integer_value: " + std::to_string(version) +
         " } } update_time { seconds: " + std::to_string(version) + " } } target_ids: 1 }";
}
const std::string kCurrent = "target_change { target_change_type: CURRENT target_ids: 1 resume_token: \"c\" }";
const std::string kReset = "target_change { target_change_type: RESET target_ids: 1 }";
std::string consistent(int at) {
  return "target_change { read_time { seconds: " + std::to_string(at) + " } resume_token: \"token-" +
         std::to_string(at) + "\" }";
}

// A snapshot written as "added a completed, modified b synced, removed c".
std::string describe(const QuerySnapshot& snapshot) {
  std::string text;
  for (const auto& change : snapshot.changes) {
    if (!text.empty()) text += ", ";
    text += change.kind == Kind::added ? "added " : change.kind == Kind::modified ? "modified " : "removed ";
    text += change.id + " " + change.data.value("status", "?");
  }
  return text;
}

std::vector<std::string> play(LiveQueryView& view, const std::vector<std::string>& stream) {
  std::vector<std::string> snapshots;
  for (const auto& text : stream) {
    auto step = view.apply(response(text));
    EXPECT_FALSE(step.error) << step.error->message();
    if (step.snapshot) snapshots.push_back(describe(*step.snapshot));
  }
  return snapshots;
}

// The same history of the result set as the production service and as the emulator send it:
// a and b match; a is modified, c arrives and b leaves the filter; then c is deleted.
const std::vector<std::string> kExpected = {
    "added a completed, added b completed",
    "removed b completed, added c completed, modified a completed",
    "removed c completed",
};

TEST(LiveQueryView, ProductionStreamBecomesSnapshotsOfChanges) {
  LiveQueryView view(1);
  std::vector<std::string> stream = {
      "target_change { target_change_type: ADD target_ids: 1 }",
      doc("a", "completed", 1),
      doc("b", "completed", 1),
      kCurrent,
      consistent(2),
      doc("a", "completed", 3),
      doc("c", "completed", 3),
      "document_change { document { name: DOC(b) fields { key: \"status\" value { string_value: \"synced\" } } "
      "update_time { seconds: 3 } } removed_target_ids: 1 }",
      consistent(3),
      consistent(4),  // nothing changed: no snapshot
      "document_delete { document: DOC(c) removed_target_ids: 1 }",
      consistent(5),
  };
  EXPECT_EQ(play(view, stream), kExpected);
  EXPECT_EQ(view.resumeToken(), "token-5");
  EXPECT_EQ(view.size(), 1u);
}

TEST(LiveQueryView, EmulatorStreamOfWholeSetsGivesTheSameSnapshots) {
  LiveQueryView view(1);
  std::vector<std::string> stream = {
      "target_change { target_change_type: ADD target_ids: 1 }",
      kReset,
      doc("a", "completed", 1),
      doc("b", "completed", 1),
      kCurrent,
      consistent(2),
      // b left the filter: it is simply missing from the whole set.
      kReset,
      doc("a", "completed", 3),
      doc("c", "completed", 3),
      kCurrent,
      consistent(3),
      // The same set again (another query's change): nothing to report.
      kReset,
      doc("a", "completed", 3),
      doc("c", "completed", 3),
      kCurrent,
      consistent(4),
      kReset,
      doc("a", "completed", 3),
      kCurrent,
      consistent(5),
  };
  EXPECT_EQ(play(view, stream), kExpected);
}

TEST(LiveQueryView, RecordedEmulatorStreamReportsEachChangeOnce) {
  std::string recording = test::read_file(VX_FIXTURES_DIR "/listen/emulator_stream.textproto");
  std::vector<std::string> stream;
  for (std::size_t start = 0, cut; start < recording.size(); start = cut + 4) {
    cut = recording.find("---\n", start);
    if (cut == std::string::npos) cut = recording.size();
    if (recording.find('{', start) < cut) stream.push_back(recording.substr(start, cut - start));
  }
  LiveQueryView view(1);
  EXPECT_EQ(play(view, stream), (std::vector<std::string>{"added a completed", "added b completed",
                                                          "removed b completed", "removed a completed"}));
  EXPECT_EQ(view.size(), 0u);
}

TEST(LiveQueryView, FirstSnapshotComesOnlyWhenCurrentAndAlsoWhenEmpty) {
  LiveQueryView view(1);
  // A consistent point before CURRENT is not the result set yet.
  EXPECT_TRUE(play(view, {doc("a", "completed", 1), consistent(1)}).empty());
  EXPECT_EQ(play(view, {kCurrent, consistent(2)}), std::vector<std::string>{"added a completed"});

  LiveQueryView empty(1);
  auto step = empty.apply(response(kCurrent));
  EXPECT_FALSE(step.snapshot);
  step = empty.apply(response(consistent(1)));
  ASSERT_TRUE(step.snapshot);
  EXPECT_TRUE(step.snapshot->changes.empty());
}

TEST(LiveQueryView, BrokenStreamDropsUnconfirmedChangesAndResumesWithoutDoubles) {
  LiveQueryView view(1);
  play(view, {doc("a", "completed", 1), kCurrent, consistent(2)});
  // Changes that arrive without their consistent point are lost with the stream ...
  play(view, {doc("b", "completed", 3)});
  view.restart();
  EXPECT_EQ(view.resumeToken(), "token-2");
  // ... and come again on the resumed stream, together with what changed meanwhile.
  EXPECT_EQ(play(view, {doc("b", "completed", 3), doc("a", "completed", 4), kCurrent, consistent(4)}),
            std::vector<std::string>{"added b completed, modified a completed"});
  // The emulator answers a resume with the whole set after RESET: a is unchanged, b is gone.
  view.restart();
  EXPECT_EQ(play(view, {kReset, doc("a", "completed", 4), kCurrent, consistent(5)}),
            std::vector<std::string>{"removed b completed"});
}

TEST(LiveQueryView, RestartWithoutResumeTokenExpectsTheWholeSet) {
  LiveQueryView view(1);
  // Neither CURRENT nor the consistent point carry a token.
  play(view, {doc("a", "completed", 1), doc("b", "completed", 1), "target_change { target_change_type: CURRENT }",
              "target_change { read_time { seconds: 2 } }"});
  EXPECT_EQ(view.resumeToken(), "");
  view.restart();
  // No RESET comes on a fresh listen; the view still takes the set as the whole set.
  EXPECT_EQ(play(view, {doc("a", "completed", 1), kCurrent, consistent(3)}),
            std::vector<std::string>{"removed b completed"});
}

TEST(LiveQueryView, ExistenceFilterMismatchAsksForAFreshListen) {
  LiveQueryView view(1);
  play(view, {doc("a", "completed", 1), doc("b", "completed", 1), kCurrent, consistent(2)});
  EXPECT_FALSE(view.apply(response("filter { target_id: 1 count: 2 }")).relisten);
  auto step = view.apply(response("filter { target_id: 1 count: 1 }"));
  EXPECT_TRUE(step.relisten);
  EXPECT_EQ(view.resumeToken(), "");
  view.restart();
  EXPECT_EQ(play(view, {doc("b", "completed", 1), kCurrent, consistent(3)}),
            std::vector<std::string>{"removed a completed"});
}

TEST(LiveQueryView, RemovedTargetEndsTheQueryWithTheServiceCause) {
  LiveQueryView view(1);
  auto step = view.apply(response(
      "target_change { target_change_type: REMOVE target_ids: 1 cause { code: 7 message: \"Missing or insufficient "
      "permissions.\" } }"));
  ASSERT_TRUE(step.error);
  EXPECT_EQ(step.error->code(), 7);
  EXPECT_EQ(step.error->message(), "Missing or insufficient permissions.");
  // Changes of other targets are not ours.
  LiveQueryView other(1);
  EXPECT_FALSE(other.apply(response("target_change { target_change_type: REMOVE target_ids: 2 }")).error);
}

TEST(LiveQueryView, ANewVersionWithTheSameDataIsNoChange) {
  // An emulator seeded from an export sends the documents back with new versions.
  LiveQueryView view(1);
  play(view, {doc("a", "completed", 1), kCurrent, consistent(2)});
  view.restart();
  EXPECT_TRUE(play(view, {kReset,
                          "document_change { document { name: DOC(a) fields { key: \"status\" value { string_value: "
                          "\"completed\" } } fields { key: \"n\" value { integer_value: 1 } } update_time { seconds: 9 "
                          "} } target_ids: 1 }",
                          kCurrent, consistent(9)})
                  .empty());
}

TEST(LiveQueryView, RemovedDocumentsCarryTheirLastData) {
  LiveQueryView view(1);
  play(view, {doc("a", "completed", 1), kCurrent, consistent(2)});
  auto step = view.apply(response("document_remove { document: DOC(a) removed_target_ids: 1 }"));
  step = view.apply(response(consistent(3)));
  ASSERT_TRUE(step.snapshot);
  ASSERT_EQ(step.snapshot->changes.size(), 1u);
  EXPECT_EQ(step.snapshot->changes[0].kind, Kind::removed);
  EXPECT_EQ(step.snapshot->changes[0].id, "a");
  EXPECT_EQ(step.snapshot->changes[0].data, (nlohmann::json{{"status", "completed"}, {"n", 1}}));
}

}  // namespace
}  // namespace vx::core
