/*
 * Records the end of a session's export as "synced" or "failed" in the cloud. Each public method
 * builds two payloads: fields for the session's document and a body for the practice backend. It
 * hands both to mark, which tries the document first and then the backend's PATCH
 * /api/pvs/session. The backend is the only route when no document store was given or when either
 * id cannot name a document. It is also taken when the document update reports failure or throws.
 */
#include "core/sync/session_marks.h"

#include <exception>

#include "core/cloud/cloud_paths.h"
#include "core/cloud/session_records.h"
#include "core/runtime/diagnostics.h"

namespace vx::core {

asio::awaitable<bool> SessionMarks::markSessionSynced(std::string sessionId, std::vector<std::string> exportedCodes) {
  // Built before body because it copies exportedCodes, which body then moves from. Only the
  // document gets an updatedAt, taken from the injected clock.
  nlohmann::ordered_json fields{
      {"status", kSessionStatusSynced}, {"updatedAt", format_iso_utc(clock_.now())}, {"exportedCodes", exportedCodes}};
  nlohmann::json body{{"practiceId", practice_id_},
                      {"sessionId", sessionId},
                      {"status", kSessionStatusSynced},
                      {"exportedCodes", std::move(exportedCodes)}};
  co_return co_await mark(std::move(sessionId), std::move(fields), std::move(body));
}

asio::awaitable<bool> SessionMarks::markSessionFailed(std::string sessionId, std::string failureReason) {
  // Same order as above: failureReason is copied here and moved into body below.
  nlohmann::ordered_json fields{
      {"status", kSessionStatusFailed}, {"failureReason", failureReason}, {"updatedAt", format_iso_utc(clock_.now())}};
  nlohmann::json body{{"practiceId", practice_id_},
                      {"sessionId", sessionId},
                      {"status", kSessionStatusFailed},
                      {"failureReason", std::move(failureReason)}};
  co_return co_await mark(std::move(sessionId), std::move(fields), std::move(body));
}

asio::awaitable<bool> SessionMarks::mark(std::string sessionId, nlohmann::ordered_json documentFields,
                                         nlohmann::json patchBody) {
  // A session id from the backend that cannot name a document goes the backend's way only.
  if (documents_ && isDocumentId(practice_id_) && isDocumentId(sessionId)) {
    try {
      Result<void> status = co_await documents_->updateDocument(
          practiceDocumentPath(practice_id_, kSessionsCollection, sessionId), std::move(documentFields));
      // A non-ok result falls through to the backend without a log line, while a thrown exception
      // is logged first.
      if (status.ok()) co_return true;
    } catch (const std::exception& e) {
      diagnostic(std::string("session status update: ") + e.what());
    }
  }
  // Named, not a temporary: GCC 12 copies a braced temporary argument of a coroutine bit by bit.
  PvsRequestOptions patch;
  patch.method = "PATCH";
  patch.body = std::move(patchBody);
  PvsApiResponse response = co_await api_.callPvsApi("/api/pvs/session", std::move(patch));
  co_return response.ok;
}

}  // namespace vx::core
