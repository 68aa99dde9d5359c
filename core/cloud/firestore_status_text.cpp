/*
 * Gives a failed gRPC call of the document service its German operator text and decides whether
 * retrying can help, working directly on grpc::StatusCode. describe maps a code to a fixed
 * sentence, firestoreStatusText adds the status message in parentheses when there is one, and
 * isPermanentFirestoreError lists the codes a retry cannot fix.
 */
#include "core/cloud/firestore_status_text.h"

namespace vx::core {

namespace {

// Codes without a case here, such as UNKNOWN, ABORTED, INTERNAL or DATA_LOSS, share the general
// sentence.
const char* describe(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::PERMISSION_DENIED:
      return "Zugriff verweigert";
    case grpc::StatusCode::UNAUTHENTICATED:
      return "Anmeldung ungültig oder abgelaufen";
    case grpc::StatusCode::NOT_FOUND:
      return "Das Dokument existiert nicht";
    case grpc::StatusCode::ALREADY_EXISTS:
      return "Das Dokument existiert bereits";
    case grpc::StatusCode::INVALID_ARGUMENT:
      return "Ungültige Anfrage";
    case grpc::StatusCode::FAILED_PRECONDITION:
      return "Die Voraussetzung der Anfrage ist nicht erfüllt";
    case grpc::StatusCode::UNAVAILABLE:
      return "Der Dokumentendienst ist nicht erreichbar";
    case grpc::StatusCode::DEADLINE_EXCEEDED:
      return "Der Dokumentendienst hat nicht rechtzeitig geantwortet";
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
      return "Der Dokumentendienst ist überlastet";
    case grpc::StatusCode::CANCELLED:
      return "Die Anfrage wurde abgebrochen";
    default:
      return "Fehler des Dokumentendienstes";
  }
}

}  // namespace

std::string firestoreStatusText(const grpc::Status& status) {
  std::string text = describe(status.error_code());
  // Example: UNAVAILABLE with the message "connection refused" gives "Der Dokumentendienst ist
  // nicht erreichbar (connection refused)".
  if (!status.error_message().empty()) text += " (" + status.error_message() + ")";
  return text;
}

// UNAUTHENTICATED, UNAVAILABLE, DEADLINE_EXCEEDED, ABORTED and every other unlisted code return
// false and count as passing.
bool isPermanentFirestoreError(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::PERMISSION_DENIED:
    case grpc::StatusCode::INVALID_ARGUMENT:
    case grpc::StatusCode::NOT_FOUND:
    case grpc::StatusCode::ALREADY_EXISTS:
    case grpc::StatusCode::FAILED_PRECONDITION:
    case grpc::StatusCode::OUT_OF_RANGE:
    case grpc::StatusCode::UNIMPLEMENTED:
      return true;
    default:
      return false;
  }
}

}  // namespace vx::core
