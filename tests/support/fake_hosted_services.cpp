/*
 * Backs the auth, document and storage ports with plain members that the test sets and inspects.
 * FakeAuth and FakeDocumentStore never call back inside a call. User changes, snapshots and errors
 * are posted to the core executor, and each posted task checks its target again when it runs.
 * Document writes are logged, applied to documents and matched against the active listeners by
 * notify(). Uploads pull the whole body on a one-thread pool and keep the bytes.
 */
#include "tests/support/fake_hosted_services.h"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "core/runtime/on_workers.h"

namespace vx::test {

using core::Result;
using core::SignInResult;

namespace {

// Everything before the last slash: "patients/p1" gives "patients", "a/b/c" gives "a/b", and a
// path without a slash gives an empty string.
std::string parentOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Everything after the last slash, or the whole path when there is none: "patients/p1" gives "p1".
std::string idOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---- auth

asio::awaitable<SignInResult> FakeAuth::signInWithEmailAndPassword(std::string email, std::string password) {
  // An unconfigured service fails at once, without the wait. Otherwise the optional wait runs on
  // the core executor, then failPasswordSignIn, then the unknown-address and wrong-password
  // checks, each with its own message. On success the user gets uid "uid-" plus the e-mail, and
  // the result carries notKept or an empty text.
  if (!configured_) co_return SignInResult::failure(core::kCloudNotConfiguredText);
  if (signInTime.count() > 0) {
    asio::steady_timer wait(core_, signInTime);
    co_await wait.async_wait(asio::use_awaitable);
  }
  if (failPasswordSignIn) co_return SignInResult::failure(*failPasswordSignIn);
  auto it = passwords.find(email);
  if (it == passwords.end()) co_return SignInResult::failure("Kein Konto mit dieser E-Mail-Adresse gefunden.");
  if (it->second != password) co_return SignInResult::failure("Falsches Passwort.");
  setUser(core::CloudUser{"uid-" + email, email});
  SignInResult status = SignInResult::success(notKept.value_or(""));
  co_return status;
}

asio::awaitable<SignInResult> FakeAuth::signInWithCustomToken(std::string token) {
  if (!configured_) co_return SignInResult::failure(core::kCloudNotConfiguredText);
  // A failing token is not added to customTokens; a successful one gives a user without an e-mail.
  if (failCustomToken) co_return SignInResult::failure(*failCustomToken);
  customTokens.push_back(token);
  setUser(core::CloudUser{"uid-token-" + token, std::nullopt});
  co_return SignInResult::success("");
}

asio::awaitable<Result<void>> FakeAuth::signOut() {
  if (failSignOut) co_return Result<void>::failure(*failSignOut);
  setUser(std::nullopt);
  co_return Result<void>::success();
}

void FakeAuth::setUser(std::optional<core::CloudUser> user) {
  // Only a change of presence or of uid is reported; the same uid with a different e-mail replaces
  // user_ without telling observers.
  bool changed = user.has_value() != user_.has_value() || (user && user_ && user->uid != user_->uid);
  user_ = std::move(user);
  if (!changed) return;
  // Each observer gets its own task holding a weak pointer and its id, so nothing runs once
  // FakeAuth is gone and an id erased before the task runs is skipped. The task carries the user
  // as of this change.
  std::weak_ptr<std::map<int, UserObserver>> weak = observers_;
  for (auto& [id, observer] : *observers_) {
    asio::post(core_, [weak, id = id, user = user_] {
      if (auto observers = weak.lock()) {
        if (auto it = observers->find(id); it != observers->end()) it->second(user);
      }
    });
  }
}

core::Subscription FakeAuth::observeUser(UserObserver observer) {
  int id = next_id_++;
  (*observers_)[id] = std::move(observer);
  std::weak_ptr<std::map<int, UserObserver>> weak = observers_;
  // A new observer is always told the current user, null included, but only later on the core
  // executor.
  asio::post(core_, [weak, id, user = user_] {
    if (auto observers = weak.lock()) {
      if (auto it = observers->find(id); it != observers->end()) it->second(user);
    }
  });
  return core::Subscription([weak, id] {
    if (auto observers = weak.lock()) observers->erase(id);
  });
}

// ---- documents

struct FakeDocumentStore::Listener {
  std::string collection;
  std::string field;
  nlohmann::json value;
  SnapshotCallback onSnapshot;
  ErrorCallback onError;
  bool active = true;

  // Only documents directly under the collection count: "c/d/e" has parent "c/d". A missing
  // document (null fields) never matches.
  bool matches(const std::string& path, const nlohmann::json* fields) const {
    if (!fields || parentOf(path) != collection) return false;
    auto it = fields->find(field);
    return it != fields->end() && *it == value;
  }
};

asio::awaitable<Result<void>> FakeDocumentStore::setDocument(std::string path, nlohmann::ordered_json fields) {
  // Logged before failWrites is checked, so failed writes also appear in writeLog.
  writeLog.push_back("set " + path);
  if (failWrites) co_return Result<void>::failure(*failWrites);
  std::optional<nlohmann::json> before;
  if (auto it = documents.find(path); it != documents.end()) before = it->second;
  documents[path] = nlohmann::json::parse(fields.dump());
  notify(path, before ? &*before : nullptr);
  co_return Result<void>::success();
}

asio::awaitable<Result<void>> FakeDocumentStore::updateDocument(std::string path, nlohmann::ordered_json fields) {
  writeLog.push_back("update " + path);
  if (failWrites) co_return Result<void>::failure(*failWrites);
  auto it = documents.find(path);
  if (it == documents.end()) co_return Result<void>::failure("Dokument nicht gefunden: " + path);
  nlohmann::json before = it->second;
  // Only top-level keys are overwritten; the stored document's other fields stay.
  for (auto& [key, value] : fields.items()) it->second[key] = nlohmann::json::parse(value.dump());
  notify(path, &before);
  co_return Result<void>::success();
}

asio::awaitable<Result<void>> FakeDocumentStore::mergeDocument(std::string path, nlohmann::ordered_json fields) {
  writeLog.push_back("merge " + path);
  if (failWrites) co_return Result<void>::failure(*failWrites);
  std::optional<nlohmann::json> before;
  // operator[] creates a null entry for a new path; a value that is not an object counts as absent
  // and restarts as an empty object.
  auto& doc = documents[path];
  if (doc.is_object()) before = doc;
  else doc = nlohmann::json::object();
  for (auto& [key, value] : fields.items()) doc[key] = nlohmann::json::parse(value.dump());
  notify(path, before ? &*before : nullptr);
  co_return Result<void>::success();
}

void FakeDocumentStore::notify(const std::string& path, const nlohmann::json* before) {
  const nlohmann::json* after = nullptr;
  if (auto it = documents.find(path); it != documents.end()) after = &it->second;
  for (auto& listener : listeners_) {
    if (!listener->active) continue;
    // The kind follows from whether the filter matched before and after. A document whose status
    // moves from a filtered "open" to "done" matched but no longer does, so it is reported as
    // removed, with its old fields as data.
    bool was = listener->matches(path, before), is = listener->matches(path, after);
    if (!was && !is) continue;
    core::DocumentChange change;
    change.kind = !was ? core::DocumentChange::Kind::added
                  : is ? core::DocumentChange::Kind::modified
                       : core::DocumentChange::Kind::removed;
    change.id = idOf(path);
    change.data = is ? *after : *before;
    asio::post(core_, [listener, change = std::move(change)] {
      // active is checked again when the task runs, so a subscription ended after notify() still
      // stops the delivery.
      if (listener->active) listener->onSnapshot(core::QuerySnapshot{{change}});
    });
  }
}

core::Subscription FakeDocumentStore::listen(std::string collectionPath, std::string field, nlohmann::json value,
                                             SnapshotCallback onSnapshot, ErrorCallback onError) {
  auto listener = std::make_shared<Listener>(
      Listener{std::move(collectionPath), std::move(field), std::move(value), std::move(onSnapshot), std::move(onError)});
  // The first snapshot lists every matching document as added, and it is delivered even when
  // empty.
  core::QuerySnapshot first;
  for (auto& [path, fields] : documents) {
    if (listener->matches(path, &fields)) first.changes.push_back({core::DocumentChange::Kind::added, idOf(path), fields});
  }
  asio::post(core_, [listener, first = std::move(first)] {
    if (listener->active) listener->onSnapshot(first);
  });
  listeners_.push_back(listener);
  // Ending the subscription only marks the listener inactive; it stays in listeners_ but receives
  // nothing more.
  return core::Subscription([listener] { listener->active = false; });
}

void FakeDocumentStore::failListeners(const std::string& message) {
  for (auto& listener : listeners_) {
    if (!listener->active) continue;
    // The listener is marked inactive only when this task runs, so openListeners() still counts it
    // until then; onError fires at most once per listener.
    asio::post(core_, [listener, message] {
      if (!listener->active) return;
      listener->active = false;
      listener->onError(message);
    });
  }
}

std::size_t FakeDocumentStore::openListeners() const {
  return std::count_if(listeners_.begin(), listeners_.end(), [](auto& l) { return l->active; });
}

// ---- storage

asio::awaitable<Result<void>> FakeFileStorage::upload(std::string storagePath, std::shared_ptr<core::ByteSource> body,
                                                      std::string contentType) {
  // A set failure returns before the body is read at all.
  if (failUploads) co_return Result<void>::failure(*failUploads);
  std::function<std::vector<std::uint8_t>()> pull = [body] {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> piece(kPiece);
    while (std::size_t n = body->read(piece)) bytes.insert(bytes.end(), piece.begin(), piece.begin() + n);
    return bytes;
  };
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> failure;
  try {
    // An exception out of the await becomes a failure Result with its message, and nothing is
    // added to uploads.
    bytes = co_await core::on_workers<std::vector<std::uint8_t>>(puller_.get_executor(), std::move(pull));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (failure) co_return Result<void>::failure(*failure);
  uploads.push_back({std::move(storagePath), std::move(bytes), std::move(contentType)});
  co_return Result<void>::success();
}

}  // namespace vx::test
