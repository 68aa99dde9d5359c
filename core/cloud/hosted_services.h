#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/runtime/byte_source.h"

namespace vx::core {

// The outcome of one hosted-service operation: done, or a message for the operator (German,
// never holding a password or token). A success may carry a message too: something the operator
// should know although the operation worked (a sign-in that could not be kept in the credential
// store lasts only until the bridge ends).
struct CloudStatus {
  bool ok = true;
  std::string message;

  static CloudStatus success() { return {}; }
  static CloudStatus failure(std::string message) { return {false, std::move(message)}; }
};

inline constexpr const char* kCloudNotConfiguredText =
    "Cloud-Anmeldung ist auf diesem Rechner nicht eingerichtet.";

// The signed-in user of the hosted authentication.
struct CloudUser {
  std::string uid;
  std::optional<std::string> email;

  bool operator==(const CloudUser&) const = default;
};

// Keeps a callback registration alive; destroying it or calling cancel() (on the core thread)
// ends it: no callback runs after that.
class CloudSubscription {
 public:
  virtual ~CloudSubscription() = default;
  virtual void cancel() = 0;
};

// Sign-in of the hosted services. Every call and every callback happens on the core thread.
class AuthService {
 public:
  using UserObserver = std::function<void(const std::optional<CloudUser>& user)>;

  virtual ~AuthService() = default;
  // False when this installation has no hosted project: no user is ever reported and every
  // sign-in fails with kCloudNotConfiguredText.
  virtual bool configured() const = 0;
  virtual asio::awaitable<CloudStatus> signInWithEmailAndPassword(std::string email, std::string password) = 0;
  virtual asio::awaitable<CloudStatus> signInWithCustomToken(std::string token) = 0;
  virtual asio::awaitable<CloudStatus> signOut() = 0;
  // One report soon after the observer is registered (the user kept across restarts, or none),
  // then one per change of the signed-in user (uid); token refreshes are not changes.
  [[nodiscard]] virtual std::unique_ptr<CloudSubscription> observeUser(UserObserver observer) = 0;
  // The user as last reported.
  virtual std::optional<CloudUser> currentUser() const = 0;
};

// One change of a live query's result set.
struct DocumentChange {
  enum class Kind { added, modified, removed };
  Kind kind = Kind::added;
  std::string id;        // the document's id (last path segment)
  nlohmann::json data;   // the document's fields as JSON (timestamps as ISO 8601 texts)
};

struct QuerySnapshot {
  std::vector<DocumentChange> changes;  // in order
};

// Documents of the hosted store. Field values are JSON: texts, numbers, booleans, null, lists
// and maps. Paths are slash-separated ("practices/p1/pvsSessions/s1").
class DocumentStore {
 public:
  using SnapshotCallback = std::function<void(const QuerySnapshot& snapshot)>;
  using ErrorCallback = std::function<void(const std::string& message)>;

  virtual ~DocumentStore() = default;
  // The document holds exactly these fields afterwards.
  virtual asio::awaitable<CloudStatus> setDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // The named fields are set, the others kept; fails when the document is missing.
  virtual asio::awaitable<CloudStatus> updateDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // The document is created or the named fields are set, the others kept.
  virtual asio::awaitable<CloudStatus> mergeDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // Documents of `collectionPath` whose `field` equals `value`. The first snapshot reports every
  // match as added; after the error callback no snapshot follows. Callbacks run on the core
  // thread.
  [[nodiscard]] virtual std::unique_ptr<CloudSubscription> listen(std::string collectionPath, std::string field,
                                                                  nlohmann::json value, SnapshotCallback onSnapshot,
                                                                  ErrorCallback onError) = 0;
};

// File storage of the hosted services.
class FileStorage {
 public:
  virtual ~FileStorage() = default;
  // Stores the bytes of `body` as the object at `storagePath`. The body is pulled off the core
  // thread while it is sent (a file of any size goes out piece by piece); a body that fails
  // fails the upload with the body's own text.
  virtual asio::awaitable<CloudStatus> upload(std::string storagePath, std::shared_ptr<ByteSource> body,
                                              std::string contentType) = 0;
};

// The three clients as the pipelines and loops receive them.
struct HostedServices {
  AuthService& auth;
  DocumentStore& documents;
  FileStorage& storage;
};

}  // namespace vx::core
