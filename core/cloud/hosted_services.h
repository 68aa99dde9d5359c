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
#include "core/runtime/result.h"
#include "core/runtime/subscription.h"

namespace vx::core {

// Hosted-service operations answer with Result: done, or an error for the operator (German,
// never holding a password or token).

// A sign-in that worked still has something to tell the operator when its value is not empty (a
// sign-in that could not be kept in the credential store lasts only until the bridge ends).
using SignInResult = Result<std::string>;

inline constexpr const char* kCloudNotConfiguredText =
    "Cloud-Anmeldung ist auf diesem Rechner nicht eingerichtet.";

// The signed-in user of the hosted authentication.
struct CloudUser {
  std::string uid;
  std::optional<std::string> email;

  bool operator==(const CloudUser&) const = default;
};

// Sign-in of the hosted services. Every call and every callback happens on the core thread.
class AuthService {
 public:
  using UserObserver = std::function<void(const std::optional<CloudUser>& user)>;

  virtual ~AuthService() = default;
  // False when this installation has no hosted project: no user is ever reported and every
  // sign-in fails with kCloudNotConfiguredText.
  virtual bool configured() const = 0;
  virtual asio::awaitable<SignInResult> signInWithEmailAndPassword(std::string email, std::string password) = 0;
  virtual asio::awaitable<SignInResult> signInWithCustomToken(std::string token) = 0;
  virtual asio::awaitable<Result<void>> signOut() = 0;
  // One report soon after the observer is registered (the user kept across restarts, or none),
  // then one per change of the signed-in user (uid); token refreshes are not changes. Reports
  // stop when the subscription is reset or destroyed (on the core thread).
  [[nodiscard]] virtual Subscription observeUser(UserObserver observer) = 0;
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
  virtual asio::awaitable<Result<void>> setDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // The named fields are set, the others kept; fails when the document is missing.
  virtual asio::awaitable<Result<void>> updateDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // The document is created or the named fields are set, the others kept.
  virtual asio::awaitable<Result<void>> mergeDocument(std::string path, nlohmann::ordered_json fields) = 0;
  // Documents of `collectionPath` whose `field` equals `value`. The first snapshot reports every
  // match as added; after the error callback no snapshot follows. Callbacks run on the core
  // thread; none runs once the subscription is reset or destroyed (on the core thread).
  [[nodiscard]] virtual Subscription listen(std::string collectionPath, std::string field, nlohmann::json value,
                                            SnapshotCallback onSnapshot, ErrorCallback onError) = 0;
};

// File storage of the hosted services.
class FileStorage {
 public:
  virtual ~FileStorage() = default;
  // Stores the bytes of `body` as the object at `storagePath`. The body is pulled off the core
  // thread while it is sent (a file of any size goes out piece by piece); a body that fails
  // fails the upload with the body's own text.
  virtual asio::awaitable<Result<void>> upload(std::string storagePath, std::shared_ptr<ByteSource> body,
                                               std::string contentType) = 0;
};

// The three clients as the pipelines and loops receive them.
struct HostedServices {
  AuthService& auth;
  DocumentStore& documents;
  FileStorage& storage;
};

}  // namespace vx::core
