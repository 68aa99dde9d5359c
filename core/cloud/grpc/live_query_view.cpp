/*
 * Keeps two sets for one target: committed_, the documents last reported, and pending_, the
 * changes since the last consistent point, both keyed by full document name, with an empty
 * optional in pending_ marking a document as gone. apply() sorts each ListenResponse into
 * pending_, the flags and the pending token. At a global no-change with a read time it calls
 * consistentPoint(), which merges pending_ into the committed set and diffs the old set against
 * the new one. A filter response checks the server's count against the merged set and asks for a
 * relisten when they differ.
 */
#include "core/cloud/grpc/live_query_view.h"

#include <algorithm>

#include "core/cloud/grpc/firestore_values.h"

namespace vx::core {

namespace v1 = google::firestore::v1;

namespace {

// Returns the last path segment, or the whole name when it contains no slash.
std::string idOf(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool LiveQueryView::concerns(const google::protobuf::RepeatedField<std::int32_t>& ids) const {
  return std::find(ids.begin(), ids.end(), targetId_) != ids.end();
}

void LiveQueryView::restart() {
  pending_.clear();
  pendingToken_.clear();
  current_ = false;
  // Without a token the server sends the whole set again.
  reset_ = committedToken_.empty();
}

LiveQueryView::Step LiveQueryView::apply(const v1::ListenResponse& response) {
  Step step;
  switch (response.response_type_case()) {
    case v1::ListenResponse::kTargetChange: {
      const auto& change = response.target_change();
      // A target change that names no target applies to all targets, this one included.
      bool forUs = change.target_ids().empty() || concerns(change.target_ids());
      if (!forUs) break;
      switch (change.target_change_type()) {
        case v1::TargetChange::REMOVE:
          step.error = change.cause();
          if (step.error->code() == 0) step.error->set_code(2);  // a removal without cause: unknown
          return step;
        case v1::TargetChange::RESET:
          reset_ = true;
          // After RESET the documents that follow make up the whole set, so what was pending is
          // discarded.
          pending_.clear();
          break;
        case v1::TargetChange::CURRENT:
          current_ = true;
          break;
        default:
          break;
      }
      // The token stays pending until consistentPoint reports the matching set.
      if (!change.resume_token().empty()) pendingToken_ = change.resume_token();
      // Only a no-change that names no target and carries a read time marks a point, and even then
      // nothing is reported before CURRENT has been seen.
      if (change.target_change_type() == v1::TargetChange::NO_CHANGE && change.target_ids().empty() &&
          change.has_read_time())
        step.snapshot = consistentPoint();
      break;
    }
    case v1::ListenResponse::kDocumentChange: {
      const auto& change = response.document_change();
      const auto& document = change.document();
      if (concerns(change.target_ids())) {
        pending_[document.name()] = Document{fromFirestoreFields(document.fields())};
      } else if (concerns(change.removed_target_ids())) {
        pending_[document.name()] = std::nullopt;
      }
      break;
    }
    case v1::ListenResponse::kDocumentDelete:
      // Deletes and removals are not checked against target ids; either one marks the document as
      // gone.
      pending_[response.document_delete().document()] = std::nullopt;
      break;
    case v1::ListenResponse::kDocumentRemove:
      pending_[response.document_remove().document()] = std::nullopt;
      break;
    case v1::ListenResponse::kFilter: {
      const auto& filter = response.filter();
      if (filter.target_id() != targetId_) break;
      // The count covers the set as it stands with the changes since the last point.
      std::size_t count = reset_ ? 0 : committed_.size();
      for (const auto& [name, document] : pending_) {
        bool known = !reset_ && committed_.contains(name);
        if (document && !known) ++count;
        if (!document && known) --count;
      }
      if (count != static_cast<std::size_t>(filter.count())) {
        committedToken_.clear();
        step.relisten = true;
      }
      break;
    }
    default:
      break;
  }
  return step;
}

std::optional<QuerySnapshot> LiveQueryView::consistentPoint() {
  if (!current_) return std::nullopt;
  // On reset the new set starts empty, so documents that are not sent again show up as removed.
  std::map<std::string, Document> next = reset_ ? std::map<std::string, Document>() : committed_;
  for (auto& [name, document] : pending_) {
    if (document)
      next[name] = std::move(*document);
    else
      next.erase(name);
  }
  QuerySnapshot snapshot;
  // Changes are collected as removed, then added, then modified, each in map order, that is, by
  // document name.
  for (const auto& [name, before] : committed_)
    if (!next.contains(name)) snapshot.changes.push_back({DocumentChange::Kind::removed, idOf(name), before.data});
  for (const auto& [name, after] : next)
    if (!committed_.contains(name)) snapshot.changes.push_back({DocumentChange::Kind::added, idOf(name), after.data});
  for (const auto& [name, after] : next) {
    auto before = committed_.find(name);
    if (before == committed_.end()) continue;
    // Only the data counts, as in the web client: a document that comes back from an import or
    // a resumed stream with a new version but the same fields has not changed for the reader.
    if (before->second.data != after.data)
      snapshot.changes.push_back({DocumentChange::Kind::modified, idOf(name), after.data});
  }
  committed_ = std::move(next);
  pending_.clear();
  reset_ = false;
  if (!pendingToken_.empty()) committedToken_ = pendingToken_;
  // The set and the token advance even when nothing changed, but after the first report such a
  // point yields no snapshot.
  if (reported_ && snapshot.changes.empty()) return std::nullopt;
  reported_ = true;
  return snapshot;
}

}  // namespace vx::core
