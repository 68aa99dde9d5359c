#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cloud/hosted_services.h"

namespace vx::test {

// In-memory hosted services for tests of the pipelines and loops. Every call is meant for the
// core thread; callbacks are posted to the executor given at construction, as the real clients
// deliver them on the core thread later, never inside the call.
class FakeAuth final : public core::AuthService {
 public:
  explicit FakeAuth(asio::any_io_executor core, bool configured = true) : core_(core), configured_(configured) {}
  bool configured() const override { return configured_; }
  asio::awaitable<core::SignInResult> signInWithEmailAndPassword(std::string email, std::string password) override;
  asio::awaitable<core::SignInResult> signInWithCustomToken(std::string token) override;
  asio::awaitable<core::Result<void>> signOut() override;
  core::Subscription observeUser(UserObserver observer) override;
  std::optional<core::CloudUser> currentUser() const override { return user_; }

  // Test controls: the accounts that password sign-in accepts, the outcome of the next calls,
  // and a direct change of the user (reported to every observer).
  std::map<std::string, std::string> passwords;  // e-mail → password
  std::optional<std::string> failCustomToken;     // message
  std::optional<std::string> failPasswordSignIn;  // every password sign-in fails with this message
  std::optional<std::string> failSignOut;         // every sign-out fails with this message
  std::optional<std::string> notKept;             // password sign-ins succeed with this caveat
  std::chrono::milliseconds signInTime{0};        // how long a password sign-in takes
  void setUser(std::optional<core::CloudUser> user);
  std::vector<std::string> customTokens;          // tokens signed in with

 private:
  asio::any_io_executor core_;
  bool configured_;
  std::optional<core::CloudUser> user_;
  std::shared_ptr<std::map<int, UserObserver>> observers_ = std::make_shared<std::map<int, UserObserver>>();
  int next_id_ = 0;
};

class FakeDocumentStore final : public core::DocumentStore {
 public:
  explicit FakeDocumentStore(asio::any_io_executor core) : core_(core) {}
  asio::awaitable<core::Result<void>> setDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<core::Result<void>> updateDocument(std::string path, nlohmann::ordered_json fields) override;
  asio::awaitable<core::Result<void>> mergeDocument(std::string path, nlohmann::ordered_json fields) override;
  core::Subscription listen(std::string collectionPath, std::string field, nlohmann::json value,
                            SnapshotCallback onSnapshot, ErrorCallback onError) override;

  // Test controls.
  std::map<std::string, nlohmann::json> documents;  // path → fields
  std::optional<std::string> failWrites;            // every write fails with this message
  std::vector<std::string> writeLog;                // "set|update|merge path", in call order
  // Reports an error to every open listener (after which they get nothing).
  void failListeners(const std::string& message);
  std::size_t openListeners() const;

 private:
  struct Listener;
  void notify(const std::string& path, const nlohmann::json* before);
  asio::any_io_executor core_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

// Pulls each body on a thread of its own in pieces of kPiece bytes, as the HTTP client does,
// and keeps the bytes.
class FakeFileStorage final : public core::FileStorage {
 public:
  static constexpr std::size_t kPiece = 64 * 1024;
  asio::awaitable<core::Result<void>> upload(std::string storagePath, std::shared_ptr<core::ByteSource> body,
                                             std::string contentType) override;

  struct Upload {
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string contentType;
  };
  std::vector<Upload> uploads;
  std::optional<std::string> failUploads;  // every upload fails with this message

 private:
  asio::thread_pool puller_{1};
};

}  // namespace vx::test
