/*
 * Turns the document service's error kinds into the operator's German texts and sorts them into
 * ones a retry cannot fix and passing ones. describe picks one fixed sentence per kind, and
 * firestoreErrorText adds the service's detail after it. Two lookups produce a FirestoreCode from
 * a REST error answer: by its status name through the kNames table, or by the HTTP status when the
 * answer names none.
 */
#include "core/cloud/firestore_error_text.h"

#include <array>
#include <utility>

namespace vx::core {

namespace {

// Kinds without a case of their own (ok, unknown, aborted, out_of_range, unimplemented, internal,
// data_loss) share the general sentence in the default branch, so giving one its own text needs
// only a new case here.
const char* describe(FirestoreCode code) {
  switch (code) {
    case FirestoreCode::permission_denied:
      return "Zugriff verweigert";
    case FirestoreCode::unauthenticated:
      return "Anmeldung ungültig oder abgelaufen";
    case FirestoreCode::not_found:
      return "Das Dokument existiert nicht";
    case FirestoreCode::already_exists:
      return "Das Dokument existiert bereits";
    case FirestoreCode::invalid_argument:
      return "Ungültige Anfrage";
    case FirestoreCode::failed_precondition:
      return "Die Voraussetzung der Anfrage ist nicht erfüllt";
    case FirestoreCode::unavailable:
      return "Der Dokumentendienst ist nicht erreichbar";
    case FirestoreCode::deadline_exceeded:
      return "Der Dokumentendienst hat nicht rechtzeitig geantwortet";
    case FirestoreCode::resource_exhausted:
      return "Der Dokumentendienst ist überlastet";
    case FirestoreCode::cancelled:
      return "Die Anfrage wurde abgebrochen";
    default:
      return "Fehler des Dokumentendienstes";
  }
}

// One entry per enumerator, spelled as google.rpc.Code spells the names, 17 in all from OK to
// UNAUTHENTICATED; the array size has to match the number of entries listed.
constexpr std::array<std::pair<std::string_view, FirestoreCode>, 17> kNames{{
    {"OK", FirestoreCode::ok},
    {"CANCELLED", FirestoreCode::cancelled},
    {"UNKNOWN", FirestoreCode::unknown},
    {"INVALID_ARGUMENT", FirestoreCode::invalid_argument},
    {"DEADLINE_EXCEEDED", FirestoreCode::deadline_exceeded},
    {"NOT_FOUND", FirestoreCode::not_found},
    {"ALREADY_EXISTS", FirestoreCode::already_exists},
    {"PERMISSION_DENIED", FirestoreCode::permission_denied},
    {"RESOURCE_EXHAUSTED", FirestoreCode::resource_exhausted},
    {"FAILED_PRECONDITION", FirestoreCode::failed_precondition},
    {"ABORTED", FirestoreCode::aborted},
    {"OUT_OF_RANGE", FirestoreCode::out_of_range},
    {"UNIMPLEMENTED", FirestoreCode::unimplemented},
    {"INTERNAL", FirestoreCode::internal},
    {"UNAVAILABLE", FirestoreCode::unavailable},
    {"DATA_LOSS", FirestoreCode::data_loss},
    {"UNAUTHENTICATED", FirestoreCode::unauthenticated},
}};

}  // namespace

// Example: not_found with the detail "no entity" gives "Das Dokument existiert nicht (no entity)",
// and with an empty detail only the sentence itself.
std::string firestoreErrorText(FirestoreCode code, std::string_view detail) {
  std::string text = describe(code);
  if (!detail.empty()) {
    text += " (";
    text += detail;
    text += ")";
  }
  return text;
}

// Only these seven kinds return true; unauthenticated, unavailable, deadline_exceeded, aborted,
// cancelled, resource_exhausted and the rest fall to false and count as passing.
bool isPermanentFirestoreError(FirestoreCode code) {
  switch (code) {
    case FirestoreCode::permission_denied:
    case FirestoreCode::invalid_argument:
    case FirestoreCode::not_found:
    case FirestoreCode::already_exists:
    case FirestoreCode::failed_precondition:
    case FirestoreCode::out_of_range:
    case FirestoreCode::unimplemented:
      return true;
    default:
      return false;
  }
}

// A linear scan over the 17 names with an exact, case-sensitive match, so "not_found" or
// "Not_Found" yields unknown.
FirestoreCode firestoreCodeFromName(std::string_view name) {
  for (const auto& [known, code] : kNames)
    if (known == name) return code;
  return FirestoreCode::unknown;
}

// Example: 503 gives unavailable; 500 and 505 reach the default branch and give internal; 418 or
// 302 give unknown.
FirestoreCode firestoreCodeFromHttpStatus(int status) {
  // The mapping Google's REST front ends use between the two.
  switch (status) {
    case 400:
      return FirestoreCode::invalid_argument;
    case 401:
      return FirestoreCode::unauthenticated;
    case 403:
      return FirestoreCode::permission_denied;
    case 404:
      return FirestoreCode::not_found;
    case 409:
      return FirestoreCode::aborted;
    case 412:
      return FirestoreCode::failed_precondition;
    case 429:
      return FirestoreCode::resource_exhausted;
    case 499:
      return FirestoreCode::cancelled;
    case 501:
      return FirestoreCode::unimplemented;
    case 502:
    case 503:
      return FirestoreCode::unavailable;
    case 504:
      return FirestoreCode::deadline_exceeded;
    default:
      // Any unlisted status from 500 up counts as a server-side error (internal); every other
      // unlisted status, 2xx and 3xx included, is unknown.
      return status >= 500 ? FirestoreCode::internal : FirestoreCode::unknown;
  }
}

}  // namespace vx::core
