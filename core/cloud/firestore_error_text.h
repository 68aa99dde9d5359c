#pragma once

#include <string>
#include <string_view>

namespace vx::core {

// What the document stores report when this installation has no hosted project.
inline constexpr const char* kDocumentsNotConfiguredText =
    "Die Cloud-Dokumente sind auf diesem Rechner nicht eingerichtet.";

// The error kinds of the document service, numbered as google.rpc.Code (which gRPC's status
// codes share), so the gRPC and the REST client give the operator the same texts.
enum class FirestoreCode : int {
  ok = 0,
  cancelled = 1,
  unknown = 2,
  invalid_argument = 3,
  deadline_exceeded = 4,
  not_found = 5,
  already_exists = 6,
  permission_denied = 7,
  resource_exhausted = 8,
  failed_precondition = 9,
  aborted = 10,
  out_of_range = 11,
  unimplemented = 12,
  internal = 13,
  unavailable = 14,
  data_loss = 15,
  unauthenticated = 16,
};

// The operator's German text for a failed call of the document service: what went wrong, and
// the service's own message in parentheses for the technician (left out when empty).
std::string firestoreErrorText(FirestoreCode code, std::string_view detail);

// Errors after which trying again cannot help: refused access, a wrong request, a missing
// document. Everything else (no connection, time limit, an interrupted stream) is passing.
bool isPermanentFirestoreError(FirestoreCode code);

// The kind a REST error answer names in its "status" ("NOT_FOUND"); unknown for other texts.
FirestoreCode firestoreCodeFromName(std::string_view name);

// The kind an HTTP status stands for when the answer names none (a proxy's error page, say).
FirestoreCode firestoreCodeFromHttpStatus(int status);

}  // namespace vx::core
