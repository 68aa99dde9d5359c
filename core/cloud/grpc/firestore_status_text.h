#pragma once

#include <grpcpp/support/status.h>

#include <string>

namespace vx::core {

// The operator's German text for a failed call of the document service: what went wrong, and
// the service's own message in parentheses for the technician.
std::string firestoreStatusText(const grpc::Status& status);

// Errors after which trying again cannot help: refused access, a wrong request, a missing
// document. Everything else (no connection, time limit, an interrupted stream) is passing.
bool isPermanentFirestoreError(grpc::StatusCode code);

}  // namespace vx::core
