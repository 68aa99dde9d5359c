#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vx::backend {

struct Practice {
  std::string practiceId;
  std::string userId;
  std::string practiceKey;
  std::string name;
};

struct Pin {
  std::string pin;
  std::string practiceId;
  std::int64_t expiresAtMs = 0;
};

struct StoredSession {
  std::string sessionId;
  std::string practiceId;
  std::string userId;
  std::string deviceId;
  std::string status;
  std::string encryptedSessionData;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> exportTimestampJson;  // a JSON number or text
  std::optional<std::string> exportedCodesJson;    // a JSON list of texts
  std::optional<std::string> failureReason;
};

struct Heartbeat {
  std::string practiceId;
  std::string deviceId;
  std::string status;
  std::string bridgeVersion;
  std::string capabilitiesJson;
  std::string lastActive;
  std::string updatedAt;
};

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The backend's records in one SQLite file (WAL, full sync: an answered request survives a crash
// or restart). One connection, one statement at a time; every value goes in as a bound
// parameter.
class BackendStore {
 public:
  explicit BackendStore(const std::string& path);
  ~BackendStore();
  BackendStore(const BackendStore&) = delete;
  BackendStore& operator=(const BackendStore&) = delete;

  Practice createPractice(const std::string& name, const std::optional<std::string>& practiceKey);
  std::optional<Practice> findPractice(const std::string& practiceId);
  std::optional<Practice> findPracticeByName(const std::string& name);

  // A fresh six-digit PIN, unique among the PINs not yet used or expired.
  Pin createPin(const std::string& practiceId, std::int64_t nowMs, std::int64_t ttlMs);
  // The practice of an unused, unexpired PIN; the PIN is used up in the same step.
  std::optional<Practice> redeemPin(const std::string& pin, std::int64_t nowMs);

  // False when a session of that id exists already.
  bool insertSession(const StoredSession& session);
  std::optional<StoredSession> findSession(const std::string& sessionId);
  // Every session of a practice (or of all practices), optionally only of one status; oldest
  // first.
  std::vector<StoredSession> listSessions(const std::optional<std::string>& practiceId,
                                          const std::optional<std::string>& status);
  void updateSessionStatus(const std::string& sessionId, const std::string& status, const std::string& updatedAt,
                           const std::optional<std::string>& exportedCodesJson,
                           const std::optional<std::string>& failureReason);
  void completeSession(const StoredSession& session);

  void upsertHeartbeat(const Heartbeat& heartbeat);
  std::vector<Heartbeat> listHeartbeats(const std::optional<std::string>& practiceId);

 private:
  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

// Six random decimal digits (OpenSSL's generator, no modulo bias).
std::string random_pin();

}  // namespace vx::backend
