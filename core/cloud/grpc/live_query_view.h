#pragma once

#include <google/firestore/v1/firestore.pb.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/cloud/hosted_services.h"

namespace vx::core {

// The client's own picture of one live query's result set, fed with the responses of its Listen
// stream. It turns them into snapshots of changes against what it reported before, so it gives
// the same snapshots for both ways a server may answer:
//  - production: changed documents, then a global "no change" with a read time (the point at
//    which the result set is consistent) and a resume token;
//  - the emulator: after every change RESET, the whole result set again, CURRENT — deletions
//    show only as a document that is missing from the set.
// Changes arriving between two consistent points are held back; at a point where the target is
// current, the new set is compared with the last reported one: removed, added, modified, each in
// document order (as the web client orders them). The first snapshot lists every match as added
// (and comes also when there is none).
class LiveQueryView {
 public:
  explicit LiveQueryView(std::int32_t targetId) : targetId_(targetId) {}

  struct Step {
    std::optional<QuerySnapshot> snapshot;     // to report
    std::optional<google::rpc::Status> error;  // the server ended the query, with its cause
    bool relisten = false;                     // the server's count disagrees: listen anew without resume token
  };
  Step apply(const google::firestore::v1::ListenResponse& response);

  // The stream broke or is opened again: what arrived since the last consistent point is
  // dropped; the server sends it again after the resume token (or the whole set without one).
  void restart();

  // The token to resume from: the one of the last reported consistent point.
  const std::string& resumeToken() const { return committedToken_; }
  std::int32_t targetId() const { return targetId_; }
  // Number of documents in the last reported result set.
  std::size_t size() const { return committed_.size(); }

 private:
  struct Document {
    nlohmann::json data;
  };

  bool concerns(const google::protobuf::RepeatedField<std::int32_t>& ids) const;
  std::optional<QuerySnapshot> consistentPoint();

  std::int32_t targetId_;
  std::map<std::string, Document> committed_;               // by document name
  std::map<std::string, std::optional<Document>> pending_;  // since the last point; nothing = gone
  bool reset_ = true;                                       // the documents that follow replace the reported set wholly
  bool current_ = false;                                    // the server says the target is up to date
  bool reported_ = false;
  std::string pendingToken_;
  std::string committedToken_;
};

}  // namespace vx::core
