#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/cloud/cloud_config.h"
#include "core/cloud/hosted_services.h"
#include "core/cloud/id_token_provider.h"
#include "core/crypto/credential_store.h"
#include "core/runtime/http_client.h"

namespace vx::core {

struct RestAuthOptions {
  // The observer's first report comes at the latest this long after start, also when the
  // credential store has not answered yet.
  std::chrono::milliseconds startReportLimit{5000};
  // An ID token that expires within this margin is refreshed before it is handed out.
  std::chrono::seconds refreshMargin{300};
  // A kept sign-in whose first refresh finds no network tries again after these pauses
  // (doubling from the first to the longest).
  std::chrono::milliseconds retryFirst{1000};
  std::chrono::milliseconds retryLongest{60000};
  // A kept sign-in in a locked keyring is read again after this pause, until it can be read.
  std::chrono::milliseconds lockedRetry{60000};
};

// The credential store's item that keeps a sign-in across restarts: a JSON object with the
// refresh token, the uid and the e-mail. One item per hosted project, so an emulator and the
// production project never share a sign-in.
std::string cloudSessionItemName(std::string_view projectId);

// Sign-in of the hosted services over the REST API of the sign-in service.
//
// The refresh token is kept only in the credential store, never in a file or a log. At start
// the stored sign-in is read on a worker thread; the observers get their first report as soon as
// it is read, at the latest after `startReportLimit` (then with no user, followed by the stored
// user once the store answers). The stored user is reported without waiting for the network: the
// first ID token is fetched in the background (retried while there is no answer), and calls
// that need a token meanwhile wait for that attempt. A stored sign-in is deleted only when the
// service says it is over (expired or revoked token, user disabled or deleted), never because
// the network failed.
//
// Every call and callback happens on the core thread (`core`). The service may be destroyed
// while calls are under way: they finish without touching it and report nothing.
class RestAuthService final : public AuthService, public IdTokenProvider {
 public:
  RestAuthService(CloudConfig config, HttpClient& http, CredentialStore& credentials, asio::any_io_executor core,
                  RestAuthOptions options = {});
  ~RestAuthService() override;
  RestAuthService(const RestAuthService&) = delete;
  RestAuthService& operator=(const RestAuthService&) = delete;

  bool configured() const override;
  asio::awaitable<SignInResult> signInWithEmailAndPassword(std::string email, std::string password) override;
  asio::awaitable<SignInResult> signInWithCustomToken(std::string token) override;
  asio::awaitable<Result<void>> signOut() override;
  [[nodiscard]] Subscription observeUser(UserObserver observer) override;
  std::optional<CloudUser> currentUser() const override;

  asio::awaitable<IdTokenResult> idToken(bool forceRefresh = false) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vx::core
