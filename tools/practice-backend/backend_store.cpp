/*
 * Keeps practices, one-time pairing PINs, sessions and device heartbeats in one SQLite database
 * behind BackendStore. Each public method takes mutex_, then builds one or two Statement objects
 * whose values are bound by index and whose errors become StoreError. A Statement finalizes itself
 * when it leaves scope, so a throw mid-method leaks no statement handle. The constructor opens the
 * file and creates the four tables if missing, so every method can assume the schema exists.
 * Session rows carry a seq counter that fixes the order listSessions returns, and PIN rows are
 * never deleted, only marked used or left to expire.
 */
#include "backend_store.h"

#include <openssl/rand.h>

#include "core/cloud/session_records.h"
#include "core/crypto/practice_key.h"

namespace vx::backend {

namespace {

// One prepared statement; values are bound, never spliced into the SQL text.
class Statement {
 public:
  // Preparing here means a bad SQL string fails at construction with SQLite's message, before
  // anything is bound; -1 lets SQLite read the text up to its terminating NUL.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail();
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // SQLITE_TRANSIENT has SQLite copy the bytes, so the caller's string may be destroyed before
  // step(); the explicit length also keeps embedded NUL bytes.
  Statement& text(int index, const std::string& value) {
    if (sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
    return *this;
  }
  // An empty optional becomes SQL NULL, which the "?n IS NULL" filters and the COALESCE updates in
  // this file depend on.
  Statement& text(int index, const std::optional<std::string>& value) {
    if (!value) {
      sqlite3_bind_null(stmt_, index);
      return *this;
    }
    return text(index, *value);
  }
  Statement& integer(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // Any other result code, such as a constraint violation on insert, throws with the
    // connection's last error message.
    fail();
    return false;
  }
  // Steps until SQLITE_DONE; used for INSERT and UPDATE statements, which yield no rows.
  void run() {
    while (step()) {
    }
  }
  // Reads by byte count rather than up to the first NUL; SQL NULL comes back as an empty string,
  // so optional_column is needed where NULL must stay distinct from empty text.
  std::string column(int index) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, index))) : std::string();
  }
  std::optional<std::string> optional_column(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    return column(index);
  }
  std::int64_t integer_column(int index) const { return sqlite3_column_int64(stmt_, index); }
  // Counts rows touched by the most recent INSERT, UPDATE or DELETE on the whole connection, so it
  // must be read right after this statement's run() and before any other write.
  int changes() const { return sqlite3_changes(db_); }

 private:
  [[noreturn]] void fail() { throw StoreError(std::string("database: ") + sqlite3_errmsg(db_)); }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string text = error ? error : "unknown";
    sqlite3_free(error);
    throw StoreError("database: " + text);
  }
}

// The column order here must match the positions read_session reads and the field order of
// StoredSession; adding a column means changing all three together.
constexpr const char* kSessionColumns =
    "session_id, practice_id, user_id, device_id, status, encrypted_session_data, created_at, updated_at, "
    "export_timestamp, exported_codes, failure_reason";

// Columns 8 to 10 are nullable and keep NULL as nullopt; the first eight are declared NOT NULL in
// the schema.
StoredSession read_session(const Statement& s) {
  return {s.column(0), s.column(1), s.column(2), s.column(3), s.column(4), s.column(5),
          s.column(6), s.column(7), s.optional_column(8), s.optional_column(9), s.optional_column(10)};
}

Practice read_practice(const Statement& s) { return {s.column(0), s.column(1), s.column(2), s.column(3)}; }

}  // namespace

std::string random_pin() {
  // Rejection sampling keeps every PIN equally likely.
  for (;;) {
    std::uint32_t value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1) throw StoreError("no random bytes");
    if (value >= 4294000000u) continue;  // the largest multiple of 1,000,000 below 2^32
    // Accepted draws 0 to 4293999999 cover each remainder exactly 4294 times. Example: a draw of
    // 3001234 gives 1234, and the padding below turns "1234" into "001234".
    std::string pin = std::to_string(value % 1000000);
    return std::string(6 - pin.size(), '0') + pin;
  }
}

BackendStore::BackendStore(const std::string& path) {
  // FULLMUTEX puts the connection in serialized mode on top of mutex_. SQLite can return a handle
  // even when opening fails, so it is closed before throwing.
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string text = db_ ? sqlite3_errmsg(db_) : "cannot open";
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError("database " + path + ": " + text);
  }
  // Waits up to 5000 ms for locks held by another connection to the same file before a statement
  // fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  try {
    // WAL with synchronous=FULL makes each commit durable before the call returns; foreign_keys=ON
    // is per connection in SQLite and makes inserts into pins or sessions with an unknown
    // practice_id fail.
    exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
    // IF NOT EXISTS lets a restart reuse an existing file unchanged. pins has no key of its own,
    // so its rows are addressed by rowid; seq in sessions is filled by insertSession.
    exec(db_,
         "CREATE TABLE IF NOT EXISTS practices ("
         "  practice_id TEXT PRIMARY KEY, user_id TEXT NOT NULL, practice_key TEXT NOT NULL, name TEXT NOT NULL);"
         "CREATE TABLE IF NOT EXISTS pins ("
         "  pin TEXT NOT NULL, practice_id TEXT NOT NULL REFERENCES practices(practice_id),"
         "  expires_at_ms INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0);"
         "CREATE INDEX IF NOT EXISTS pins_by_pin ON pins(pin);"
         "CREATE TABLE IF NOT EXISTS sessions ("
         "  session_id TEXT PRIMARY KEY, practice_id TEXT NOT NULL REFERENCES practices(practice_id),"
         "  user_id TEXT NOT NULL, device_id TEXT NOT NULL, status TEXT NOT NULL,"
         "  encrypted_session_data TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL,"
         "  export_timestamp TEXT, exported_codes TEXT, failure_reason TEXT,"
         "  seq INTEGER NOT NULL DEFAULT 0);"
         "CREATE TABLE IF NOT EXISTS heartbeats ("
         "  practice_id TEXT NOT NULL, device_id TEXT NOT NULL, status TEXT NOT NULL, bridge_version TEXT NOT NULL,"
         "  capabilities TEXT NOT NULL, last_active TEXT NOT NULL, updated_at TEXT NOT NULL,"
         "  PRIMARY KEY (practice_id, device_id));");
  } catch (...) {
    // The destructor does not run when the constructor throws, so the handle is closed here before
    // rethrowing.
    sqlite3_close(db_);
    throw;
  }
}

BackendStore::~BackendStore() { sqlite3_close(db_); }

// Both ids are generated before taking the lock, and a caller-given practiceKey is stored as is.
// Names are not unique, so a second practice with the same name is accepted; a clashing
// practice_id makes run() throw StoreError.
Practice BackendStore::createPractice(const std::string& name, const std::optional<std::string>& practiceKey) {
  Practice p{core::makeSessionId(), core::makeSessionId(), practiceKey ? *practiceKey : core::generatePracticeKey(),
             name};
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO practices (practice_id, user_id, practice_key, name) VALUES (?1, ?2, ?3, ?4)")
      .text(1, p.practiceId)
      .text(2, p.userId)
      .text(3, p.practiceKey)
      .text(4, p.name)
      .run();
  return p;
}

std::optional<Practice> BackendStore::findPractice(const std::string& practiceId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT practice_id, user_id, practice_key, name FROM practices WHERE practice_id = ?1");
  s.text(1, practiceId);
  if (!s.step()) return std::nullopt;
  return read_practice(s);
}

std::optional<Practice> BackendStore::findPracticeByName(const std::string& name) {
  std::lock_guard lock(mutex_);
  // With several practices of the same name, the one inserted first wins.
  Statement s(db_, "SELECT practice_id, user_id, practice_key, name FROM practices WHERE name = ?1 ORDER BY rowid LIMIT 1");
  s.text(1, name);
  if (!s.step()) return std::nullopt;
  return read_practice(s);
}

Pin BackendStore::createPin(const std::string& practiceId, std::int64_t nowMs, std::int64_t ttlMs) {
  std::lock_guard lock(mutex_);
  // The look-up and the insert run under one lock, so two callers through this store cannot
  // receive the same active PIN. Used or expired rows with the same digits stay in the table and
  // do not block reuse.
  for (;;) {
    std::string pin = random_pin();
    Statement taken(db_, "SELECT 1 FROM pins WHERE pin = ?1 AND used = 0 AND expires_at_ms > ?2");
    taken.text(1, pin).integer(2, nowMs);
    if (taken.step()) continue;
    // With foreign keys on, an unknown practiceId makes this insert throw StoreError.
    Statement(db_, "INSERT INTO pins (pin, practice_id, expires_at_ms) VALUES (?1, ?2, ?3)")
        .text(1, pin)
        .text(2, practiceId)
        .integer(3, nowMs + ttlMs)
        .run();
    return {pin, practiceId, nowMs + ttlMs};
  }
}

std::optional<Practice> BackendStore::redeemPin(const std::string& pin, std::int64_t nowMs) {
  std::lock_guard lock(mutex_);
  // The expiry check is strict: a PIN with expires_at_ms 1000 is refused at nowMs 1000. The join
  // also drops PINs whose practice row is missing.
  Statement find(db_,
                 "SELECT pins.rowid, p.practice_id, p.user_id, p.practice_key, p.name FROM pins "
                 "JOIN practices p ON p.practice_id = pins.practice_id "
                 "WHERE pins.pin = ?1 AND pins.used = 0 AND pins.expires_at_ms > ?2 LIMIT 1");
  find.text(1, pin).integer(2, nowMs);
  if (!find.step()) return std::nullopt;
  Practice practice{find.column(1), find.column(2), find.column(3), find.column(4)};
  // The used = 0 guard makes redemption single-use even if the row was marked between the SELECT
  // and this UPDATE; when no row changes, nothing is returned.
  Statement use(db_, "UPDATE pins SET used = 1 WHERE rowid = ?1 AND used = 0");
  use.integer(1, find.integer_column(0)).run();
  if (use.changes() != 1) return std::nullopt;
  return practice;
}

// Returns true only when a row was added; for an existing session_id, OR IGNORE leaves the stored
// row untouched and changes() is 0.
bool BackendStore::insertSession(const StoredSession& x) {
  std::lock_guard lock(mutex_);
  // seq is the current maximum plus one, computed inside the insert: with seqs 1 to 3 stored the
  // new row gets 4, and the first row ever gets 1. An ignored insert uses up no number.
  Statement s(db_,
              "INSERT OR IGNORE INTO sessions (session_id, practice_id, user_id, device_id, status, "
              "encrypted_session_data, created_at, updated_at, export_timestamp, exported_codes, failure_reason, seq) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, (SELECT COALESCE(MAX(seq), 0) + 1 FROM sessions))");
  s.text(1, x.sessionId).text(2, x.practiceId).text(3, x.userId).text(4, x.deviceId).text(5, x.status);
  s.text(6, x.encryptedSessionData).text(7, x.createdAt).text(8, x.updatedAt);
  s.text(9, x.exportTimestampJson).text(10, x.exportedCodesJson).text(11, x.failureReason);
  s.run();
  return s.changes() == 1;
}

std::optional<StoredSession> BackendStore::findSession(const std::string& sessionId) {
  std::lock_guard lock(mutex_);
  Statement s(db_, (std::string("SELECT ") + kSessionColumns + " FROM sessions WHERE session_id = ?1").c_str());
  s.text(1, sessionId);
  if (!s.step()) return std::nullopt;
  return read_session(s);
}

std::vector<StoredSession> BackendStore::listSessions(const std::optional<std::string>& practiceId,
                                                      const std::optional<std::string>& status) {
  std::lock_guard lock(mutex_);
  // A nullopt filter binds NULL, so its "?n IS NULL" test is true and that condition drops out;
  // ordering by seq gives insertion order.
  Statement s(db_, (std::string("SELECT ") + kSessionColumns +
                    " FROM sessions WHERE (?1 IS NULL OR practice_id = ?1) AND (?2 IS NULL OR status = ?2) ORDER BY seq")
                       .c_str());
  s.text(1, practiceId).text(2, status);
  std::vector<StoredSession> out;
  while (s.step()) out.push_back(read_session(s));
  return out;
}

// An unknown sessionId changes nothing and raises no error. Because COALESCE keeps the stored
// value for a NULL argument, this method cannot clear exported_codes or failure_reason back to
// NULL.
void BackendStore::updateSessionStatus(const std::string& sessionId, const std::string& status,
                                       const std::string& updatedAt, const std::optional<std::string>& exportedCodesJson,
                                       const std::optional<std::string>& failureReason) {
  std::lock_guard lock(mutex_);
  // Only the fields named change: a "failed" update keeps earlier codes, and the other way round.
  Statement(db_,
            "UPDATE sessions SET status = ?2, updated_at = ?3, "
            "exported_codes = COALESCE(?4, exported_codes), failure_reason = COALESCE(?5, failure_reason) "
            "WHERE session_id = ?1")
      .text(1, sessionId)
      .text(2, status)
      .text(3, updatedAt)
      .text(4, exportedCodesJson)
      .text(5, failureReason)
      .run();
}

// Replaces status, data, updated_at and export_timestamp without COALESCE, so a nullopt
// exportTimestampJson writes NULL. exported_codes and failure_reason stay as they were, and an
// unknown id is a silent no-op.
void BackendStore::completeSession(const StoredSession& x) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "UPDATE sessions SET status = ?2, encrypted_session_data = ?3, updated_at = ?4, export_timestamp = ?5 "
            "WHERE session_id = ?1")
      .text(1, x.sessionId)
      .text(2, x.status)
      .text(3, x.encryptedSessionData)
      .text(4, x.updatedAt)
      .text(5, x.exportTimestampJson)
      .run();
}

// One row per (practice_id, device_id): a later heartbeat from the same device overwrites every
// other column instead of adding a row.
void BackendStore::upsertHeartbeat(const Heartbeat& h) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT INTO heartbeats (practice_id, device_id, status, bridge_version, capabilities, last_active, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
            "ON CONFLICT (practice_id, device_id) DO UPDATE SET status = excluded.status, "
            "bridge_version = excluded.bridge_version, capabilities = excluded.capabilities, "
            "last_active = excluded.last_active, updated_at = excluded.updated_at")
      .text(1, h.practiceId)
      .text(2, h.deviceId)
      .text(3, h.status)
      .text(4, h.bridgeVersion)
      .text(5, h.capabilitiesJson)
      .text(6, h.lastActive)
      .text(7, h.updatedAt)
      .run();
}

// nullopt lists every practice; rows come back ordered by practice, then device.
std::vector<Heartbeat> BackendStore::listHeartbeats(const std::optional<std::string>& practiceId) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT practice_id, device_id, status, bridge_version, capabilities, last_active, updated_at "
              "FROM heartbeats WHERE (?1 IS NULL OR practice_id = ?1) ORDER BY practice_id, device_id");
  s.text(1, practiceId);
  std::vector<Heartbeat> out;
  while (s.step()) out.push_back({s.column(0), s.column(1), s.column(2), s.column(3), s.column(4), s.column(5), s.column(6)});
  return out;
}

}  // namespace vx::backend
