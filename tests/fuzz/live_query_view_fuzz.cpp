// The live query's view of its result set, fed by a simulated server. The harness keeps the
// model: the stored documents (changed, deleted at random), what this stream has told the view
// so far, and the result set behind every resume token it handed out. The server sends what it
// likes in the ways the Listen protocol allows — changes and removals in each of their four
// forms, RESET and the whole set again, CURRENT, consistent points with or without a new token,
// existence filters right and wrong, a broken stream resumed from the view's token or answered
// with the whole set, traffic of another target — and the harness checks:
//  - at a consistent point the view reports exactly the difference to what it reported before
//    (removed with their last data, added, modified with new data; each in document order), and
//    then equals what the stream told it; a first snapshot always comes, an empty one never after;
//  - the view resumes only from a token whose result set is the one it reported;
//  - a wrong count asks for a fresh listen without token, a right one never;
//  - a REMOVE of its target ends the query with a cause;
//  - after the server finally sends everything, the view equals the stored documents.
// A quarter of the inputs instead feed responses parsed from raw bytes: nothing crashes, and the
// snapshots still add up to the view's size.
//
// Input: one byte choosing the mode; then operations of one byte and one parameter byte each
// (raw mode: a length byte and that many bytes of a ListenResponse, or a broken stream).
#include <google/firestore/v1/firestore.pb.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/cloud/grpc/firestore_values.h"
#include "core/cloud/grpc/live_query_view.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace v1 = google::firestore::v1;
using Kind = vx::core::DocumentChange::Kind;
using DocumentSet = std::map<std::string, nlohmann::json>;  // by document id

constexpr std::int32_t kTarget = 1;
constexpr std::int32_t kOtherTarget = 2;
constexpr std::string_view kRoot = "projects/demo-bridge/databases/(default)/documents/practices/p1/pvsSessions/";
constexpr const char* kStatuses[] = {"completed", "synced", "failed"};
constexpr int kIds = 6;

std::string name_of(const std::string& id) { return std::string(kRoot) + id; }

// The place of a kind of change in a snapshot: removals first, then additions, then changes.
int rank(Kind kind) { return kind == Kind::removed ? 0 : kind == Kind::added ? 1 : 2; }

// Checks a snapshot against what the view reported before and applies it.
void apply_snapshot(const vx::core::QuerySnapshot& snapshot, DocumentSet& reported) {
  const vx::core::DocumentChange* previous = nullptr;
  for (const auto& change : snapshot.changes) {
    if (previous) {
      FUZZ_CHECK(rank(previous->kind) < rank(change.kind) || (previous->kind == change.kind && previous->id < change.id),
                 "removed, added, modified, each in document order");
    }
    previous = &change;
    auto known = reported.find(change.id);
    switch (change.kind) {
      case Kind::removed:
        FUZZ_CHECK(known != reported.end(), "only a reported document is removed");
        FUZZ_CHECK(known->second == change.data, "a removed document carries its last data");
        reported.erase(known);
        break;
      case Kind::added:
        FUZZ_CHECK(known == reported.end(), "a reported document is not added again");
        reported.emplace(change.id, change.data);
        break;
      case Kind::modified:
        FUZZ_CHECK(known != reported.end(), "only a reported document is modified");
        FUZZ_CHECK(known->second != change.data, "a modification brings new data");
        known->second = change.data;
        break;
    }
  }
}

class Harness {
 public:
  explicit Harness(vx::fuzz::FuzzInput& input) : in_(input) {}

  // Plays the operations; false when the server ended the query.
  bool play() {
    openStream();
    while (!in_.empty()) {
      const std::uint8_t op = in_.byte();
      const std::uint8_t p = in_.byte();
      switch (op % 16) {
        case 0: case 1: case 2: case 3: store(p); break;
        case 4: case 5: case 6: sendDifference(p); break;
        case 7: current(p); break;
        case 8: consistent(p % 2 == 1); break;
        case 9: targetToken(); break;
        case 10: breakStream(p); break;
        case 11: reset(p); break;
        case 12: filter(p); break;
        case 13: noise(p); break;
        case 14: catchUp(p); break;
        case 15:
          if (p % 8 == 0) return removeTarget(p);
          noise(p);
          break;
      }
    }
    return true;
  }

  // The server sends everything still missing and a consistent point.
  void finish() {
    catchUp(0);
    FUZZ_CHECK(reported_ == stored_, "the view ends as the stored documents");
  }

 private:
  // A document of the stored set is written (data from the parameter) or deleted.
  void store(std::uint8_t p) {
    const std::string id(1, static_cast<char>('a' + p % kIds));
    const int value = p / kIds;
    if (value % 5 == 0) {
      stored_.erase(id);
      return;
    }
    v1::Document document;
    (*document.mutable_fields())["status"].set_string_value(kStatuses[value % 3]);
    (*document.mutable_fields())["n"].set_integer_value(value / 3 % 3);
    stored_[id] = vx::core::fromFirestoreFields(document.fields());
  }

  std::vector<std::string> differences() const {
    std::vector<std::string> ids;
    for (const auto& [id, data] : stored_) {
      auto told = told_.find(id);
      if (told == told_.end() || told->second != data) ids.push_back(id);
    }
    for (const auto& [id, data] : told_)
      if (!stored_.contains(id)) ids.push_back(id);
    return ids;
  }

  void documentChange(const std::string& id, const nlohmann::json& data, std::uint8_t p) {
    v1::ListenResponse response;
    auto* change = response.mutable_document_change();
    auto* document = change->mutable_document();
    document->set_name(name_of(id));
    vx::core::toFirestoreFields(nlohmann::ordered_json(data), *document->mutable_fields());
    document->mutable_update_time()->set_seconds(++version_);
    change->add_target_ids(kTarget);
    if (p & 1) change->add_target_ids(kOtherTarget);
    if (p & 2) change->add_removed_target_ids(kOtherTarget);
    expectQuiet(response);
    told_[id] = data;
  }

  void documentGone(const std::string& id, std::uint8_t p) {
    v1::ListenResponse response;
    switch (p % 4) {
      case 0:
        response.mutable_document_delete()->set_document(name_of(id));
        response.mutable_document_delete()->add_removed_target_ids(kTarget);
        break;
      case 1:
        response.mutable_document_remove()->set_document(name_of(id));
        response.mutable_document_remove()->add_removed_target_ids(kTarget);
        break;
      default: {
        // The document left the query's filter: it comes with its new fields.
        auto* change = response.mutable_document_change();
        change->mutable_document()->set_name(name_of(id));
        (*change->mutable_document()->mutable_fields())["status"].set_string_value("archived");
        change->add_removed_target_ids(kTarget);
        if (p % 4 == 3) change->add_target_ids(kOtherTarget);
      }
    }
    expectQuiet(response);
    told_.erase(id);
  }

  // One of the differences between the stored documents and what the stream told, or (when
  // there is none) a document the stream told again unchanged.
  void sendDifference(std::uint8_t p) {
    const auto ids = differences();
    if (ids.empty()) {
      if (told_.empty()) return;
      auto it = told_.begin();
      std::advance(it, p % told_.size());
      documentChange(it->first, it->second, p / 16);
      return;
    }
    const std::string& id = ids[p % ids.size()];
    auto stored = stored_.find(id);
    if (stored != stored_.end())
      documentChange(id, stored->second, p / 16);
    else
      documentGone(id, p / 16);
  }

  void catchUp(std::uint8_t p) {
    if (p % 4 == 1) reset(0);
    for (const auto& id : differences()) {
      auto stored = stored_.find(id);
      if (stored != stored_.end())
        documentChange(id, stored->second, p / 4);
      else
        documentGone(id, p / 4);
    }
    current(p / 16);
    consistent(false);
  }

  std::string newToken() {
    std::string token = "token-" + std::to_string(++tokens_);
    unbound_.push_back(token);
    lastToken_ = token;
    return token;
  }

  void targetChange(v1::TargetChange::TargetChangeType type, bool withToken) {
    v1::ListenResponse response;
    response.mutable_target_change()->set_target_change_type(type);
    response.mutable_target_change()->add_target_ids(kTarget);
    if (withToken) response.mutable_target_change()->set_resume_token(newToken());
    expectQuiet(response);
  }

  void current(std::uint8_t p) {
    targetChange(v1::TargetChange::CURRENT, p % 2 == 1);
    current_ = true;
  }

  void targetToken() { targetChange(v1::TargetChange::NO_CHANGE, true); }

  // The emulator's way: the documents that follow replace the whole set.
  void reset(std::uint8_t p) {
    targetChange(v1::TargetChange::RESET, p % 2 == 1);
    told_.clear();
  }

  // A global "no change" with a read time. A new token comes with it whenever the set differs
  // from the one of the stream's last token, as the server's tokens always name the set.
  void consistent(bool extraToken) {
    v1::ListenResponse response;
    auto* change = response.mutable_target_change();
    change->mutable_read_time()->set_seconds(++version_);
    bool stale = lastToken_.empty();
    if (!stale) {
      auto known = tokenSets_.find(lastToken_);
      stale = known != tokenSets_.end() && known->second != told_;
    }
    if (stale || extraToken) change->set_resume_token(newToken());
    for (const auto& token : unbound_) tokenSets_[token] = told_;
    unbound_.clear();

    auto step = view_.apply(response);
    FUZZ_CHECK(!step.error && !step.relisten, "a consistent point is no error");
    const bool expected = current_ && (!everReported_ || reported_ != told_);
    FUZZ_CHECK(step.snapshot.has_value() == expected, "a snapshot exactly when the reported set changes");
    if (step.snapshot) {
      apply_snapshot(*step.snapshot, reported_);
      everReported_ = true;
    }
    if (current_) FUZZ_CHECK(reported_ == told_, "at a consistent point the view equals what the stream told");
    FUZZ_CHECK(view_.size() == reported_.size(), "the view's size is the reported set's");
  }

  // A new stream: from the view's token (the server resumes from it or sends the whole set
  // anyway), or without one (the whole set).
  void openStream(std::uint8_t p = 0) {
    view_.restart();
    current_ = false;
    unbound_.clear();
    const std::string& token = view_.resumeToken();
    if (!token.empty()) {
      auto known = tokenSets_.find(token);
      FUZZ_CHECK(known != tokenSets_.end(), "the view resumes from a token the server gave");
      FUZZ_CHECK(known->second == reported_, "the resume token names the reported set");
    }
    targetChange(v1::TargetChange::ADD, false);
    if (!token.empty() && p % 4 != 3) {
      told_ = tokenSets_[token];
      lastToken_ = token;
    } else {
      lastToken_.clear();
      if (!token.empty()) reset(p / 4);
      told_.clear();
    }
  }

  void breakStream(std::uint8_t p) { openStream(p); }

  void filter(std::uint8_t p) {
    v1::ListenResponse response;
    response.mutable_filter()->set_target_id(kTarget);
    const bool right = p % 4 != 0;
    response.mutable_filter()->set_count(static_cast<std::int32_t>(told_.size() + (right ? 0 : 1 + p / 4)));
    auto step = view_.apply(response);
    FUZZ_CHECK(!step.error && !step.snapshot, "a filter brings no snapshot");
    FUZZ_CHECK(step.relisten == !right, "a fresh listen exactly when the count disagrees");
    if (step.relisten) {
      FUZZ_CHECK(view_.resumeToken().empty(), "a fresh listen goes without token");
      openStream();
    }
  }

  // Traffic that is not for this view's target, or changes nothing.
  void noise(std::uint8_t p) {
    v1::ListenResponse response;
    switch (p % 6) {
      case 0: {
        auto* change = response.mutable_document_change();
        change->mutable_document()->set_name(name_of(std::string(1, static_cast<char>('a' + p / 6 % kIds))));
        (*change->mutable_document()->mutable_fields())["status"].set_string_value("other");
        change->add_target_ids(kOtherTarget);
        break;
      }
      case 1:
      case 2: {
        static constexpr v1::TargetChange::TargetChangeType kTypes[] = {
            v1::TargetChange::NO_CHANGE, v1::TargetChange::ADD, v1::TargetChange::REMOVE, v1::TargetChange::CURRENT,
            v1::TargetChange::RESET};
        auto* change = response.mutable_target_change();
        change->set_target_change_type(kTypes[p / 6 % 5]);
        change->add_target_ids(kOtherTarget);
        change->set_resume_token("other-target-token");
        if (p % 6 == 2) change->mutable_read_time()->set_seconds(++version_);
        break;
      }
      case 3:
        response.mutable_filter()->set_target_id(kOtherTarget);
        response.mutable_filter()->set_count(p);
        break;
      case 4:
        // A document neither stored nor told.
        response.mutable_document_delete()->set_document(name_of("z"));
        response.mutable_document_delete()->add_removed_target_ids(kTarget);
        break;
      default:
        // A target-specific "no change" without token or read time.
        response.mutable_target_change()->add_target_ids(kTarget);
        break;
    }
    expectQuiet(response);
  }

  bool removeTarget(std::uint8_t p) {
    v1::ListenResponse response;
    auto* change = response.mutable_target_change();
    change->set_target_change_type(v1::TargetChange::REMOVE);
    change->add_target_ids(kTarget);
    if (p & 8) {
      change->mutable_cause()->set_code(7);
      change->mutable_cause()->set_message("permission denied");
    }
    auto step = view_.apply(response);
    FUZZ_CHECK(step.error && step.error->code() != 0, "a removed target ends the query with a cause");
    FUZZ_CHECK(!step.snapshot, "no snapshot with the end");
    return false;
  }

  // A response that brings neither snapshot nor error nor a fresh listen.
  void expectQuiet(const v1::ListenResponse& response) {
    auto step = view_.apply(response);
    FUZZ_CHECK(!step.snapshot && !step.error && !step.relisten, "only consistent points, filters and REMOVE answer");
  }

  vx::fuzz::FuzzInput& in_;
  vx::core::LiveQueryView view_{kTarget};
  DocumentSet stored_;    // the documents that match the query on the server
  DocumentSet told_;      // the set as this stream has told it to the view
  DocumentSet reported_;  // the set as the view's snapshots reported it
  bool everReported_ = false;
  bool current_ = false;
  std::map<std::string, DocumentSet> tokenSets_;
  std::vector<std::string> unbound_;  // tokens sent since the last consistent point
  std::string lastToken_;
  std::int64_t version_ = 0;
  int tokens_ = 0;
};

// Responses from raw bytes: nothing crashes, and the snapshots add up to the view's size.
void play_raw(vx::fuzz::FuzzInput& in) {
  vx::core::LiveQueryView view(kTarget);
  std::size_t size = 0;
  while (!in.empty()) {
    const std::uint8_t length = in.byte();
    if (length == 0) {
      view.restart();
      continue;
    }
    v1::ListenResponse response;
    const std::string_view bytes = in.bytes(length);
    if (!response.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) continue;
    auto step = view.apply(response);
    if (step.error) FUZZ_CHECK(step.error->code() != 0, "an end has a cause");
    if (!step.snapshot) continue;
    for (const auto& change : step.snapshot->changes) {
      if (change.kind == Kind::added) ++size;
      if (change.kind == Kind::removed) {
        FUZZ_CHECK(size > 0, "nothing is removed from an empty set");
        --size;
      }
    }
    FUZZ_CHECK(view.size() == size, "the snapshots add up to the view's size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vx::fuzz::FuzzInput input(data, size);
  if (input.byte() % 4 == 3) {
    play_raw(input);
    return 0;
  }
  Harness harness(input);
  if (harness.play()) harness.finish();
  return 0;
}
