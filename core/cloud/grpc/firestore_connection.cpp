#include "core/cloud/grpc/firestore_connection.h"

namespace vx::core {

FirestoreConnection::FirestoreConnection(const CloudConfig& config) : database_(config.databaseName()) {
  auto credentials = config.firestoreUsesTls() ? grpc::SslCredentials(grpc::SslCredentialsOptions())
                                               : grpc::InsecureChannelCredentials();
  grpc::ChannelArguments arguments;
  // Reconnection is the listen's own business (with its resume token); the channel should try
  // the address again soon after it went away rather than after gRPC's long default pause.
  arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 250);
  arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5000);
  channel_ = grpc::CreateCustomChannel(config.firestoreTarget(), credentials, arguments);
  stub_ = google::firestore::v1::Firestore::NewStub(channel_);
  // gRPC (1.51) shares one queue among the channels for callback calls, shuts it down when the
  // last channel goes away and builds it anew for the next one; a call ending at that moment has
  // freed the queue twice (seen under AddressSanitizer when a store was replaced). The first
  // channel is therefore kept for the life of the process, so that queue is never torn down.
  static const auto* keeper = new std::shared_ptr<grpc::Channel>(channel_);
  (void)keeper;
}

std::shared_ptr<grpc::ClientContext> FirestoreConnection::newContext(
    const std::optional<std::string>& idToken, std::optional<std::chrono::milliseconds> deadline) const {
  auto context = std::make_shared<grpc::ClientContext>();
  context->AddMetadata("google-cloud-resource-prefix", database_);
  context->AddMetadata("x-goog-request-params", "database=" + percentEncode(database_));
  if (idToken) context->AddMetadata("authorization", "Bearer " + *idToken);
  if (deadline) context->set_deadline(std::chrono::system_clock::now() + *deadline);
  return context;
}

}  // namespace vx::core
