#pragma once

#include <google/firestore/v1/firestore.grpc.pb.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/cloud/cloud_config.h"

namespace vx::core {

// The gRPC channel to the document service (TLS to production; plain text only to an emulator
// on this machine) and how every call is addressed and authorised.
class FirestoreConnection {
 public:
  explicit FirestoreConnection(const CloudConfig& config);

  google::firestore::v1::Firestore::Stub& stub() { return *stub_; }
  const std::string& databaseName() const { return database_; }
  // "projects/<p>/databases/(default)/documents/<path>"; `path` without leading "/".
  std::string documentName(const std::string& path) const { return database_ + "/documents/" + path; }

  // A context for one call with the database routing headers and, with a token, the
  // "authorization: Bearer <token>" header.
  std::shared_ptr<grpc::ClientContext> newContext(const std::optional<std::string>& idToken,
                                                  std::optional<std::chrono::milliseconds> deadline) const;

 private:
  std::string database_;
  std::shared_ptr<grpc::Channel> channel_;
  std::unique_ptr<google::firestore::v1::Firestore::Stub> stub_;
};

}  // namespace vx::core
