/*
 * Routes gRPC statuses to the shared FirestoreCode texts and retry rule by reusing the status
 * code's number, so the gRPC and REST clients report the same sentences.
 */
#include "core/cloud/grpc/firestore_status_text.h"

#include "core/cloud/firestore_error_text.h"

namespace vx::core {

namespace {

// gRPC's status codes are google.rpc.Code's numbers.
FirestoreCode codeOf(grpc::StatusCode code) { return static_cast<FirestoreCode>(static_cast<int>(code)); }

}  // namespace

std::string firestoreStatusText(const grpc::Status& status) {
  return firestoreErrorText(codeOf(status.error_code()), status.error_message());
}

bool isPermanentFirestoreError(grpc::StatusCode code) { return isPermanentFirestoreError(codeOf(code)); }

}  // namespace vx::core
