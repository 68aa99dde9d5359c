#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/cloud/hosted_services.h"
#include "core/cloud/pvs_api.h"
#include "core/runtime/clock.h"

namespace vx::core {

// Sets a session record to "synced" or "failed" once its export has ended: through the
// document store while a user is signed in, and through the practice backend's PATCH when no
// user is signed in or the document update failed. Never fails; each call yields whether the
// cloud took the update (the document update succeeded, or the backend answered with 2xx).
class SessionMarks {
 public:
  // `signedInDocuments`: the document store while a user is signed in, else nullptr.
  SessionMarks(std::string practiceId, DocumentStore* signedInDocuments, PvsApiClient& api, const Clock& clock)
      : practice_id_(std::move(practiceId)), documents_(signedInDocuments), api_(api), clock_(clock) {}

  asio::awaitable<bool> markSessionSynced(std::string sessionId, std::vector<std::string> exportedCodes);
  asio::awaitable<bool> markSessionFailed(std::string sessionId, std::string failureReason);

 private:
  asio::awaitable<bool> mark(std::string sessionId, nlohmann::ordered_json documentFields, nlohmann::json patchBody);

  std::string practice_id_;
  DocumentStore* documents_;
  PvsApiClient& api_;
  const Clock& clock_;
};

}  // namespace vx::core
