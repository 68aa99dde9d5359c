// Sign-in against the sign-in emulator, with the refresh token kept in the real Secret Service
// of the test session.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/cloud/rest_auth_service.h"
#include "core/runtime/core_runtime.h"
#include "host/stores/credential_store.h"
#include "tests/support/emulator_suite.h"
#include "tests/support/event_log.h"
#include "tests/support/keyring_lock.h"
#include "tests/support/process.h"

namespace vx::core {
namespace {

using namespace std::chrono_literals;
using test::EventLog;

// Each test builds its own auth services from this fixture; they all share one runtime, one HTTP
// client and the session's real credential store, so whatever one service stores is what the next
// one finds.
class CloudAuthTest : public ::testing::Test {
 protected:
  // Every call in the tests goes through runtime.run_blocking or the runtime's executor, so the
  // runtime is started before the test body and stopped after it.
  void SetUp() override { runtime.start(); }
  void TearDown() override { runtime.stop(); }

  // Each call makes a fresh service over the shared client and store; making a second one after
  // the first is gone is how the tests stand in for a restart of the bridge.
  std::unique_ptr<RestAuthService> makeAuth(const CloudConfig& config, RestAuthOptions options = {}) {
    return std::make_unique<RestAuthService>(config, http, *credentials, runtime.executor(), options);
  }

  // Registers an observer on the core thread; its reports land in `log`.
  Subscription observe(AuthService& auth, EventLog<std::optional<CloudUser>>& log) {
    // The subscription is assigned inside the coroutine; run_blocking returns only once the
    // coroutine has finished, so it is set by the time it is returned.
    Subscription subscription;
    runtime.run_blocking([&]() -> asio::awaitable<void> {
      // The callback holds `log` by reference, so every test declares its log before the
      // subscription; the subscription then goes first and the log outlives it.
      subscription = auth.observeUser([&log](const std::optional<CloudUser>& user) { log.add(user); });
      co_return;
    }());
    return subscription;
  }

  std::optional<std::string> storedSession(const CloudConfig& config) {
    // The real store outlives the test process, so items left here are seen by later tests and
    // later runs.
    auto value = credentials->lookup(cloudSessionItemName(config.projectId));
    // An empty value counts as no stored session, the same as a missing item.
    if (value && value->empty()) return std::nullopt;
    return value;
  }

  CoreRuntime runtime;
  HttpClient http;
  std::unique_ptr<CredentialStore> credentials = host::make_system_credential_store();
};

TEST_F(CloudAuthTest, PasswordSignInReportsTheUserAndRefusesWrongPasswordsInGerman) {
  auto& emulators = test::sharedEmulators();
  std::string uid = emulators.createUser("praxis@example.de", "richtig-123");
  auto auth = makeAuth(emulators.config());
  EventLog<std::optional<CloudUser>> log;
  auto subscription = observe(*auth, log);
  ASSERT_TRUE(log.wait_for(1, 5s));
  // The first report comes without any sign-in and says no user is signed in.
  EXPECT_EQ(log.events()[0], std::nullopt);

  auto wrong = runtime.run_blocking(auth->signInWithEmailAndPassword("praxis@example.de", "falsch"));
  EXPECT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), "Das Passwort ist falsch.");
  auto unknown = runtime.run_blocking(auth->signInWithEmailAndPassword("niemand@example.de", "x"));
  EXPECT_EQ(unknown.error(), "Zu dieser E-Mail-Adresse gibt es kein Konto.");
  // Failed sign-ins leave nothing in the credential store.
  EXPECT_FALSE(storedSession(emulators.config()));

  auto right = runtime.run_blocking(auth->signInWithEmailAndPassword("praxis@example.de", "richtig-123"));
  ASSERT_TRUE(right.ok()) << right.error();
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.events()[1], (CloudUser{uid, "praxis@example.de"}));
  EXPECT_EQ(auth->currentUser(), (CloudUser{uid, "praxis@example.de"}));
  // The refresh token is in the credential store, the password nowhere.
  auto stored = storedSession(emulators.config());
  ASSERT_TRUE(stored);
  // Only the refresh token is kept: the stored JSON must not contain the password text.
  EXPECT_EQ(stored->find("richtig-123"), std::string::npos);
  auto token = runtime.run_blocking(auth->idToken());
  ASSERT_TRUE(token.ok());
  EXPECT_TRUE(token.value() && !token.value()->empty());
  // Signing out removes the stored item, as the custom-token test checks, so later tests start
  // without a kept session.
  runtime.run_blocking(auth->signOut());
}

TEST_F(CloudAuthTest, CustomTokenSignInAndSignOut) {
  auto& emulators = test::sharedEmulators();
  auto auth = makeAuth(emulators.config());
  EventLog<std::optional<CloudUser>> log;
  auto subscription = observe(*auth, log);
  ASSERT_TRUE(log.wait_for(1, 5s));

  auto bad = runtime.run_blocking(auth->signInWithCustomToken("kein-token"));
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Der Anmeldeschlüssel aus der Kopplung ist ungültig.");

  auto signedIn = runtime.run_blocking(auth->signInWithCustomToken(test::emulatorCustomToken("praxis-uid-1")));
  ASSERT_TRUE(signedIn.ok()) << signedIn.error();
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.events()[1], (CloudUser{"praxis-uid-1", std::nullopt}));
  // A forced refresh is no change of the user: nothing is reported.
  EXPECT_TRUE(runtime.run_blocking(auth->idToken(true)).ok());

  auto signedOut = runtime.run_blocking(auth->signOut());
  ASSERT_TRUE(signedOut.ok()) << signedOut.error();
  ASSERT_TRUE(log.wait_for(3));
  EXPECT_EQ(log.events()[2], std::nullopt);
  EXPECT_EQ(log.size(), 3u);
  EXPECT_FALSE(storedSession(emulators.config()));
  auto token = runtime.run_blocking(auth->idToken());
  EXPECT_TRUE(token.ok());
  EXPECT_FALSE(token.value());

  // Cancelled observers hear nothing more.
  subscription.reset();
  runtime.run_blocking(auth->signInWithCustomToken(test::emulatorCustomToken("praxis-uid-2")));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.size(), 3u);
  runtime.run_blocking(auth->signOut());
}

TEST_F(CloudAuthTest, SignInSurvivesARestartThroughTheCredentialStore) {
  auto& emulators = test::sharedEmulators();
  std::string uid = emulators.createUser("neustart@example.de", "passwort-1");
  {
    auto auth = makeAuth(emulators.config());
    ASSERT_TRUE(runtime.run_blocking(auth->signInWithEmailAndPassword("neustart@example.de", "passwort-1")).ok());
  }
  auto restarted = makeAuth(emulators.config());
  EventLog<std::optional<CloudUser>> log;
  auto subscription = observe(*restarted, log);
  ASSERT_TRUE(log.wait_for(1, 5s));
  // The restarted service reports the kept user as its first event, with no password given.
  EXPECT_EQ(log.events()[0], (CloudUser{uid, "neustart@example.de"}));
  auto token = runtime.run_blocking(restarted->idToken());
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_TRUE(token.value());

  // The account is deleted: the service's definitive answer ends the kept sign-in.
  emulators.deleteUser(uid);
  auto again = makeAuth(emulators.config());
  EventLog<std::optional<CloudUser>> later;
  auto laterSubscription = observe(*again, later);
  // Two events: first the kept user from the store, then no user once the refresh is refused for
  // the deleted account, which also deletes the stored item.
  ASSERT_TRUE(later.wait_for(2, 10s));
  EXPECT_EQ(later.events()[0], (CloudUser{uid, "neustart@example.de"}));
  EXPECT_EQ(later.events()[1], std::nullopt);
  EXPECT_FALSE(storedSession(emulators.config()));
}

// A kept sign-in in a locked keyring is not "no sign-in": the bridge starts without a user and
// takes the kept one as soon as the keyring is unlocked, without a new sign-in.
TEST_F(CloudAuthTest, AKeptSignInLockedAwayComesBackOnceTheKeyringIsUnlocked) {
  auto& emulators = test::sharedEmulators();
  std::string uid = emulators.createUser("gesperrt@example.de", "passwort-2");
  {
    auto auth = makeAuth(emulators.config());
    ASSERT_TRUE(runtime.run_blocking(auth->signInWithEmailAndPassword("gesperrt@example.de", "passwort-2")).ok());
  }
  // The keyring is locked from here until unlock(); the earlier sign-in's item stays stored, only
  // unreadable.
  test::LockedKeyring locked;
  RestAuthOptions options;
  // With 300 ms between re-reads, the 1 s sleep below spans several locked reads, none of which
  // may produce a second report.
  options.lockedRetry = 300ms;
  auto restarted = makeAuth(emulators.config(), options);
  EventLog<std::optional<CloudUser>> log;
  auto subscription = observe(*restarted, log);
  ASSERT_TRUE(log.wait_for(1, 5s));
  EXPECT_EQ(log.events()[0], std::nullopt);
  std::this_thread::sleep_for(1s);  // several reads, all locked
  EXPECT_EQ(log.events().size(), 1u);

  locked.unlock();
  ASSERT_TRUE(log.wait_for(2, 10s)) << "the kept sign-in did not come back";
  EXPECT_EQ(log.events()[1], (CloudUser{uid, "gesperrt@example.de"}));
  auto token = runtime.run_blocking(restarted->idToken());
  EXPECT_TRUE(token.ok()) << token.error();
}

// A peer that accepts connections and never answers: the network as seen through a dead link.
class SilentPeer {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free loopback port, read back with
  // getsockname. The socket listens but never accepts: the kernel completes connections into the
  // backlog of 16, so a client connects and then waits for an answer that never comes.
  SilentPeer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 16);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { close(fd_); }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_F(CloudAuthTest, KeptUserIsReportedWithinFiveSecondsWithoutNetworkAndStaysKept) {
  SilentPeer silent;
  CloudConfig config;
  config.projectId = "demo-offline";
  config.apiKey = "k";
  config.authEmulatorHost = silent.hostPort();
  // The kept session is written straight into the store in the same JSON shape the service keeps,
  // so no sign-in is needed.
  credentials->store(cloudSessionItemName(config.projectId),
                     R"({"refreshToken":"rt-offline","uid":"offline-uid","email":"offline@example.de"})");
  RestAuthOptions options;
  // Short first retry interval so the background attempts in this test come quickly.
  options.retryFirst = 50ms;
  auto started = std::chrono::steady_clock::now();
  auto auth = makeAuth(config, options);
  EventLog<std::optional<CloudUser>> log;
  auto subscription = observe(*auth, log);
  ASSERT_TRUE(log.wait_for(1, 5s));
  // The user comes from the stored JSON alone; the silent peer must not hold the first report back
  // for 5 s or more.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(log.events()[0], (CloudUser{"offline-uid", "offline@example.de"}));

  // A refused connection is no answer of the service either: the sign-in stays kept.
  config.authEmulatorHost = "127.0.0.1:" + std::to_string(test::free_port());
  // The first service goes before the second is made, so only one service works on the stored
  // item.
  auth.reset();
  auto refused = makeAuth(config, options);
  auto token = runtime.run_blocking(refused->idToken());
  EXPECT_FALSE(token.ok());
  EXPECT_EQ(token.error(), "Keine Verbindung zum Anmeldedienst. Bitte Internetverbindung prüfen.");
  // With 50 ms first retries, 300 ms leaves room for several failed background attempts; the item
  // and the user must both survive them.
  std::this_thread::sleep_for(300ms);  // several background attempts
  EXPECT_TRUE(storedSession(config));
  EXPECT_EQ(refused->currentUser(), (CloudUser{"offline-uid", "offline@example.de"}));
  // The item was stored by hand in the real keyring, so it is removed here.
  credentials->remove(cloudSessionItemName(config.projectId));
}

// A kept sign-in that cannot be read (damaged, or written by something else) is ignored: the
// observers hear "no user" at once instead of waiting for a reading that never ends.
TEST_F(CloudAuthTest, AnUnreadableKeptSignInIsIgnored) {
  SilentPeer silent;
  CloudConfig config;
  config.projectId = "demo-damaged";
  config.apiKey = "k";
  config.authEmulatorHost = silent.hostPort();
  // Four damaged shapes: a token that is not a string, a uid that is an array, a missing uid, and
  // text that is not JSON at all. Each one must give a no-user report within 5 s, even though the
  // silent peer never answers a refresh.
  for (const char* kept : {R"({"refreshToken":7,"uid":"u"})", R"({"refreshToken":"rt","uid":["u"]})",
                           R"({"refreshToken":"rt"})", "kein JSON"}) {
    credentials->store(cloudSessionItemName(config.projectId), kept);
    auto auth = makeAuth(config);
    EventLog<std::optional<CloudUser>> log;
    auto subscription = observe(*auth, log);
    ASSERT_TRUE(log.wait_for(1, 5s)) << kept;
    EXPECT_EQ(log.events()[0], std::nullopt) << kept;
    EXPECT_EQ(auth->currentUser(), std::nullopt) << kept;
    // The subscription is reset on the core thread before the service and log of this round go out
    // of scope.
    runtime.run_blocking([&]() -> asio::awaitable<void> {
      subscription.reset();
      co_return;
    }());
  }
  // Removes the last damaged value so it does not stay in the session's keyring.
  credentials->remove(cloudSessionItemName(config.projectId));
}

// An empty project id makes the service unconfigured: the no-user report must still come within 1
// s, and both ways of signing in fail with the not-configured text.
TEST_F(CloudAuthTest, WithoutProjectNothingIsReportedButNoUser) {
  CloudConfig config;  // no project id
  auto auth = makeAuth(config);
  EXPECT_FALSE(auth->configured());
  EventLog<std::optional<CloudUser>> log;
  auto started = std::chrono::steady_clock::now();
  auto subscription = observe(*auth, log);
  ASSERT_TRUE(log.wait_for(1, 1s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(log.events()[0], std::nullopt);
  auto status = runtime.run_blocking(auth->signInWithEmailAndPassword("a@example.de", "x"));
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "Cloud-Anmeldung ist auf diesem Rechner nicht eingerichtet.");
  EXPECT_EQ(runtime.run_blocking(auth->signInWithCustomToken("t")).error(), kCloudNotConfiguredText);
}

}  // namespace
}  // namespace vx::core
