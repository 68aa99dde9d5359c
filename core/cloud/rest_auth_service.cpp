/*
 * Keeps a hosted-service sign-in alive over the sign-in service's REST API. A shared State, used
 * on the core executor, holds the session, the observers and a generation counter. At construction
 * load() reads the kept sign-in on a one-thread worker pool, starts the observer reports and a
 * background token refresh. Sign-in and sign-out raise the generation, so any answer still in
 * flight for an older one is dropped. idToken() refreshes through one shared Flight, and keep()
 * and forget() write or delete the refresh token in the credential store.
 */
#include "core/cloud/rest_auth_service.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <nlohmann/json.hpp>

#include "core/cloud/auth_error_text.h"
#include "core/cloud/id_token_claims.h"
#include "core/crypto/secret_memory.h"
#include "core/runtime/async_signal.h"
#include "core/runtime/diagnostics.h"
#include "core/runtime/json_fields.h"
#include "core/runtime/on_workers.h"

namespace vx::core {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUnexpectedAnswerText = "Anmeldung fehlgeschlagen (unerwartete Antwort des Anmeldedienstes).";

// A signed-in user with its tokens; only the refresh token, the uid and the e-mail are written to
// the credential store.
struct Session {
  std::string uid;
  std::optional<std::string> email;
  std::string refreshToken;
  std::string idToken;  // empty until the first refresh of a kept sign-in
  Clock::time_point expiresAt{};

  CloudUser user() const { return CloudUser{uid, email}; }

  // Passes both token buffers to wipeSecret before the strings release them.
  ~Session() {
    wipeSecret(refreshToken.data(), refreshToken.size());
    wipeSecret(idToken.data(), idToken.size());
  }
  Session() = default;
  // With a user-declared destructor there is no implicit move, so moving a Session copies it and
  // each copy wipes its own buffers.
  Session(const Session&) = default;
  Session& operator=(const Session&) = default;
};

// The text field `key`; empty when absent or no text.
std::string textOf(const nlohmann::json& json, const char* key) { return jsonText(json, key).value_or(""); }

// How a sign-in is kept in the credential store.
std::string storedSessionText(const Session& session) {
  // The ID token and its expiry are not stored, so a restored session starts with an empty idToken
  // and needs a refresh.
  nlohmann::json item = {{"refreshToken", session.refreshToken}, {"uid", session.uid}};
  if (session.email) item["email"] = *session.email;
  return item.dump();
}

std::optional<Session> readStoredSession(const std::string& text) {
  auto item = nlohmann::json::parse(text, nullptr, false);
  if (!item.is_object()) return std::nullopt;
  Session session;
  session.refreshToken = textOf(item, "refreshToken");
  session.uid = textOf(item, "uid");
  session.email = jsonText(item, "email");
  // An item missing either the refresh token or the uid counts as no kept sign-in.
  if (session.refreshToken.empty() || session.uid.empty()) return std::nullopt;
  return session;
}

// "3600" (the sign-in answers) or 3600 (the token endpoint's); one hour when absent.
std::chrono::seconds lifetimeOf(const nlohmann::json& value) {
  // For example "3600" gives 3600 s; "abc" parses to 0 and, like -5 or an absent value, falls back
  // to 3600 s.
  long long seconds = 3600;
  if (value.is_number_integer())
    seconds = value.get<long long>();
  else if (value.is_string())
    seconds = std::atoll(value.get<std::string>().c_str());
  return std::chrono::seconds(seconds > 0 ? seconds : 3600);
}

}  // namespace

std::string cloudSessionItemName(std::string_view projectId) {
  // The project id is appended to a fixed prefix, giving one item per project.
  return "velantrix_cloud_session_" + std::string(projectId);
}

// Shared by the service and every coroutine or posted callback it starts; those hold it by shared
// or weak pointer and test `closed`, so they may outlive the service.
struct RestAuthService::State : std::enable_shared_from_this<State> {
  State(CloudConfig c, HttpClient& h, CredentialStore& cs, asio::any_io_executor e, RestAuthOptions o)
      : config(std::move(c)), http(h), credentials(cs), core(e), options(o), loaded(e) {}

  CloudConfig config;
  HttpClient& http;
  CredentialStore& credentials;
  asio::any_io_executor core;
  RestAuthOptions options;
  // Credential-store calls block; they run here, one at a time.
  asio::thread_pool workers{1};

  bool closed = false;
  AsyncSignal loaded;    // the stored sign-in has been read (or there is none to read)
  bool started = false;  // the observers' first report has gone out
  std::optional<Session> session;
  std::optional<CloudUser> reported;
  // load() and adopt() take a kept sign-in only while this is still 0, that is before any sign-in
  // or sign-out.
  std::uint64_t generation = 0;  // counts sign-ins and sign-outs; stale answers are dropped
  std::map<int, UserObserver> observers;
  int nextObserver = 0;

  // A refresh in progress; every caller that joins it waits on `done` and then reads the same
  // `result`.
  struct Flight {
    explicit Flight(asio::any_io_executor e) : done(e) {}
    AsyncSignal done;
    IdTokenResult result = IdTokenResult::success(std::nullopt);
  };
  std::shared_ptr<Flight> refreshing;

  std::string itemName() const { return cloudSessionItemName(config.projectId); }

  // Reports are posted rather than called in place, so an observer runs after the current step
  // returns, and only while the State is alive and open.
  void postReport(int id, std::optional<CloudUser> user) {
    asio::post(core, [weak = weak_from_this(), id, user = std::move(user)] {
      auto self = weak.lock();
      if (!self || self->closed) return;
      if (auto it = self->observers.find(id); it != self->observers.end()) {
        auto observer = it->second;  // the observer may cancel itself
        observer(user);
      }
    });
  }

  // Reports the user of `session` when it differs (by uid) from the last report.
  void reportCurrent() {
    std::optional<CloudUser> user;
    if (session) user = session->user();
    // Only a change of presence or uid counts: none to uid "a" is reported, while "a" to "a" with
    // a new e-mail is not.
    bool changed = user.has_value() != reported.has_value() || (user && reported && user->uid != reported->uid);
    reported = user;
    // Before the first report the change is only remembered; startReports then sends the current
    // user.
    if (!started || !changed) return;
    for (const auto& [id, observer] : observers) postReport(id, reported);
  }

  void startReports() {
    // Called by the start-limit timer and by load(), whichever comes first; the second call does
    // nothing.
    if (started) return;
    started = true;
    reported = session ? std::optional<CloudUser>(session->user()) : std::nullopt;
    for (const auto& [id, observer] : observers) postReport(id, reported);
  }

  // Keeps `session` in the credential store; the warning for the operator when that failed.
  asio::awaitable<std::string> keep(Session kept) {
    std::string text = storedSessionText(kept);
    std::string name = itemName();
    CredentialStore& store = credentials;
    // Named, not a temporary in the co_await expression: GCC 12 destroys such a temporary twice.
    std::function<bool()> work = [&store, name, text]() mutable {
      store.store(name, text);
      wipeSecret(text.data(), text.size());
      return true;
    };
    try {
      co_await on_workers<bool>(workers.get_executor(), std::move(work));
    } catch (const CredentialStoreError& e) {
      wipeSecret(text.data(), text.size());
      co_return std::string("Die Anmeldung gilt nur bis zum Beenden der Bridge: ") + e.what();
    }
    wipeSecret(text.data(), text.size());
    co_return std::string();
  }

  // Deletes the kept sign-in; the store's message when that failed.
  asio::awaitable<std::string> forget() {
    std::string name = itemName();
    CredentialStore& store = credentials;
    std::function<bool()> work = [&store, name] {
      store.remove(name);
      return true;
    };
    try {
      co_await on_workers<bool>(workers.get_executor(), std::move(work));
    } catch (const CredentialStoreError& e) {
      co_return e.what();
    }
    co_return std::string();
  }

  // Reads the kept sign-in. True when it is there but locked away (the keyring is locked).
  asio::awaitable<bool> readKept(std::optional<Session>& kept) {
    std::optional<std::string> stored;
    std::string name = itemName();
    CredentialStore& store = credentials;
    std::function<std::optional<std::string>()> work = [&store, name] { return store.lookup(name); };
    bool locked = false;
    try {
      stored = co_await on_workers<std::optional<std::string>>(workers.get_executor(), std::move(work));
    } catch (const CredentialStoreLockedError& e) {
      locked = true;
      diagnostic(std::string("hosted sign-in: the kept sign-in is locked away, read again later: ") + e.what());
    } catch (const CredentialStoreError& e) {
      diagnostic(std::string("hosted sign-in: the kept sign-in could not be read: ") + e.what());
    }
    if (stored && !stored->empty()) {
      kept = readStoredSession(*stored);
      if (!kept) diagnostic("hosted sign-in: the kept sign-in is unreadable and is ignored");
      wipeSecret(stored->data(), stored->size());
    }
    co_return locked;
  }

  // Takes a kept sign-in unless a sign-in or sign-out came first.
  void adopt(std::optional<Session> kept) {
    if (!kept || generation != 0) return;
    session = std::move(kept);
    reportCurrent();
    // A kept session has no ID token yet, so the first one is fetched in the background.
    if (session->idToken.empty()) keepRefreshing(generation);
  }

  asio::awaitable<void> load() {
    auto self = shared_from_this();
    if (!config.configured()) {
      loaded.notify();
      startReports();
      co_return;
    }
    // Sends the first report with no user if the store has not answered within the limit;
    // cancelling below makes the handler see an error and do nothing.
    asio::steady_timer limit(core, options.startReportLimit);
    limit.async_wait([weak = weak_from_this()](std::error_code error) {
      auto s = weak.lock();
      if (!error && s && !s->closed) s->startReports();
    });
    std::optional<Session> kept;
    bool locked = co_await readKept(kept);
    limit.cancel();
    if (closed) co_return;
    // A sign-in or sign-out during the read wins over what was kept.
    if (kept && generation == 0) session = std::move(kept);
    loaded.notify();
    startReports();
    reportCurrent();
    // Starts the background refresh only for a kept session; a session from a concurrent sign-in
    // already has its ID token.
    if (session && session->idToken.empty()) keepRefreshing(generation);
    // A locked keyring is not "no sign-in": the kept one is read again until the keyring is
    // unlocked, unless the operator signs in or out meanwhile.
    while (locked && options.lockedRetry.count() > 0) {
      asio::steady_timer wait(core, options.lockedRetry);
      std::error_code ignored;
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
      if (closed || generation != 0) co_return;
      kept.reset();
      locked = co_await readKept(kept);
      if (closed) co_return;
      adopt(std::move(kept));
    }
  }

  // Refreshes until one succeeds, the session changes or the service closes. With the defaults the
  // pauses run 1 s, 2 s, 4 s and so on, capped at 60 s; a definitive failure resets the session
  // and ends the loop.
  void keepRefreshing(std::uint64_t forGeneration) {
    asio::co_spawn(
        core,
        [](std::shared_ptr<State> self, std::uint64_t gen) -> asio::awaitable<void> {
          auto pause = self->options.retryFirst;
          while (!self->closed && self->session && self->generation == gen) {
            auto result = co_await self->refresh();
            if (result.ok() || self->closed || !self->session || self->generation != gen) co_return;
            asio::steady_timer wait(self->core, pause);
            {
              std::error_code ignored;
              co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            pause = std::min(pause * 2, self->options.retryLongest);
          }
        }(shared_from_this(), forGeneration),
        asio::detached);
  }

  // One refresh at a time; callers that come while one is under way share its outcome.
  asio::awaitable<IdTokenResult> refresh() {
    auto self = shared_from_this();
    // A caller arriving during a refresh waits for it instead of sending a second request.
    if (refreshing) {
      auto flight = refreshing;
      co_await flight->done.wait();
      co_return flight->result;
    }
    // `refreshing` is set before the first suspension, so callers that come during the exchange
    // join this flight.
    auto flight = refreshing = std::make_shared<Flight>(core);
    flight->result = co_await exchangeRefreshToken();
    // Cleared before waking the waiters, so a call made after this refresh starts a new exchange.
    refreshing.reset();
    flight->done.notify();
    co_return flight->result;
  }

  // Expects a session, which its callers check just before; the answer is ignored if the
  // generation changed while it was on the way.
  asio::awaitable<IdTokenResult> exchangeRefreshToken() {
    std::uint64_t gen = generation;
    HttpRequest request;
    request.method = "POST";
    request.url = config.secureTokenUrl();
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = "grant_type=refresh_token&refresh_token=" + percentEncode(session->refreshToken);
    HttpResult result = co_await http.send(std::move(request));
    if (closed || generation != gen || !session)
      co_return IdTokenResult::failure("Die Anmeldung hat sich während der Anfrage geändert.");
    if (!result.response) co_return IdTokenResult::failure(kAuthNetworkErrorText);
    const auto& response = *result.response;
    if (response.status == 200) {
      auto json = nlohmann::json::parse(response.body, nullptr, false);
      std::string idToken = json.is_object() ? textOf(json, "id_token") : std::string();
      if (idToken.empty()) co_return IdTokenResult::failure(kUnexpectedAnswerText);
      session->idToken = idToken;
      session->expiresAt = Clock::now() + lifetimeOf(json.value("expires_in", nlohmann::json()));
      // The e-mail is updated only when the new token names one.
      if (auto claims = readIdTokenClaims(idToken); claims && claims->email) session->email = claims->email;
      std::string rotated = textOf(json, "refresh_token");
      // A rotated refresh token is stored by a detached coroutine on a copy of the session, so the
      // ID token is returned without waiting for the store.
      if (!rotated.empty() && rotated != session->refreshToken) {
        session->refreshToken = rotated;
        asio::co_spawn(
            core,
            [](std::shared_ptr<State> self, Session kept) -> asio::awaitable<void> {
              std::string warning = co_await self->keep(std::move(kept));
              if (!warning.empty()) diagnostic("hosted sign-in: the renewed sign-in could not be kept: " + warning);
            }(shared_from_this(), *session),
            asio::detached);
      }
      co_return IdTokenResult::success(idToken);
    }
    std::string code = authErrorCode(response.body);
    // The service says the sign-in is over: it is ended like a sign-out, raising the generation so
    // other answers still on the way are dropped.
    if (isDefinitiveRefreshFailure(code)) {
      ++generation;
      session.reset();
      reportCurrent();
      std::string problem = co_await forget();
      if (!problem.empty()) diagnostic("hosted sign-in: the ended sign-in could not be deleted: " + problem);
      co_return IdTokenResult::failure(authErrorText(code));
    }
    // Any other failure, network included, keeps the session for a later attempt.
    co_return IdTokenResult::failure(authFailureText(result));
  }

  // One sign-in request of the REST API (`method` of accounts:…) and its answer.
  asio::awaitable<SignInResult> signIn(std::string method, nlohmann::json body) {
    auto self = shared_from_this();
    if (!config.configured()) co_return SignInResult::failure(kCloudNotConfiguredText);
    std::string text = body.dump();
    // The JSON copy is cleared and the serialised text wiped once the request holds its own copy.
    body = nullptr;
    HttpRequest request{"POST", config.identityToolkitUrl(method), {{"Content-Type", "application/json"}}, text};
    wipeSecret(text.data(), text.size());
    HttpResult result = co_await http.send(std::move(request));
    co_return co_await completeSignIn(result);
  }

  // Takes the answer of a sign-in request.
  asio::awaitable<SignInResult> completeSignIn(const HttpResult& result) {
    // Any status other than 200, or no answer at all, is a failure with the service's or the
    // network's text.
    if (!result.response || result.response->status != 200) co_return SignInResult::failure(authFailureText(result));
    auto json = nlohmann::json::parse(result.response->body, nullptr, false);
    if (!json.is_object()) co_return SignInResult::failure(kUnexpectedAnswerText);
    Session fresh;
    fresh.idToken = textOf(json, "idToken");
    fresh.refreshToken = textOf(json, "refreshToken");
    fresh.expiresAt = Clock::now() + lifetimeOf(json.value("expiresIn", nlohmann::json()));
    auto claims = readIdTokenClaims(fresh.idToken);
    fresh.uid = textOf(json, "localId");
    // The uid comes from "localId", else from the token's claims; the e-mail likewise.
    if (fresh.uid.empty() && claims) fresh.uid = claims->uid;
    if (std::string email = textOf(json, "email"); !email.empty())
      fresh.email = email;
    else if (claims)
      fresh.email = claims->email;
    if (fresh.idToken.empty() || fresh.refreshToken.empty() || fresh.uid.empty())
      co_return SignInResult::failure(kUnexpectedAnswerText);

    // Raised before storing, so this sign-in wins over a kept one still being read, and a sign-in
    // or sign-out during the store wins over this one.
    std::uint64_t gen = ++generation;
    std::string warning = co_await keep(fresh);
    if (closed) co_return SignInResult::failure("Die Cloud-Anmeldung wurde beendet.");
    if (generation != gen)
      co_return SignInResult::success(std::move(warning));  // a later sign-in or sign-out came first
    session = std::move(fresh);
    reportCurrent();
    co_return SignInResult::success(std::move(warning));
  }
};

RestAuthService::RestAuthService(CloudConfig config, HttpClient& http, CredentialStore& credentials,
                                 asio::any_io_executor core, RestAuthOptions options)
    : state_(std::make_shared<State>(std::move(config), http, credentials, core, options)) {
  // The load runs detached on the core executor; calls that need the kept sign-in wait on
  // `loaded`.
  asio::co_spawn(core, state_->load(), asio::detached);
}

RestAuthService::~RestAuthService() {
  // Coroutines still under way keep the State alive but stop at their `closed` checks and report
  // nothing.
  state_->closed = true;
  state_->observers.clear();
}

bool RestAuthService::configured() const { return state_->config.configured(); }

asio::awaitable<SignInResult> RestAuthService::signInWithEmailAndPassword(std::string email, std::string password) {
  nlohmann::json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
  // Wipes only this parameter; the JSON body holds its own copy until signIn clears it.
  wipeSecret(password.data(), password.size());
  co_return co_await state_->signIn("signInWithPassword", std::move(body));
}

asio::awaitable<SignInResult> RestAuthService::signInWithCustomToken(std::string token) {
  nlohmann::json body = {{"token", token}, {"returnSecureToken", true}};
  co_return co_await state_->signIn("signInWithCustomToken", std::move(body));
}

asio::awaitable<Result<void>> RestAuthService::signOut() {
  auto state = state_;
  if (!state->config.configured()) co_return Result<void>::success();
  // Waits for the first read, so a kept sign-in read later cannot replace this sign-out.
  co_await state->loaded.wait();
  ++state->generation;
  state->session.reset();
  state->reportCurrent();
  std::string problem = co_await state->forget();
  if (!problem.empty())
    co_return Result<void>::failure("Abgemeldet, aber die gespeicherte Anmeldung konnte nicht gelöscht werden: " +
                                    problem);
  co_return Result<void>::success();
}

Subscription RestAuthService::observeUser(UserObserver observer) {
  int id = state_->nextObserver++;
  state_->observers.emplace(id, std::move(observer));
  // A late observer gets the last report at once, posted like the others.
  if (state_->started) state_->postReport(id, state_->reported);
  // The subscription erases its observer by id, and does nothing once the State is gone.
  return Subscription([weak = std::weak_ptr<State>(state_), id] {
    if (auto state = weak.lock()) state->observers.erase(id);
  });
}

// Before the first read and report this is empty.
std::optional<CloudUser> RestAuthService::currentUser() const { return state_->reported; }

asio::awaitable<IdTokenResult> RestAuthService::idToken(bool forceRefresh) {
  auto state = state_;
  if (!state->config.configured()) co_return IdTokenResult::failure(kCloudNotConfiguredText);
  co_await state->loaded.wait();
  // No session is a success with no token, not an error.
  if (!state->session) co_return IdTokenResult::success(std::nullopt);
  const Session& session = *state->session;
  // With the default 300 s margin, a token that expires in 4 minutes is refreshed, one that
  // expires in 10 minutes is returned.
  if (!forceRefresh && !session.idToken.empty() && session.expiresAt - Clock::now() > state->options.refreshMargin)
    co_return IdTokenResult::success(session.idToken);
  co_return co_await state->refresh();
}

}  // namespace vx::core
