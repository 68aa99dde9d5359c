// The credential store on Linux: the freedesktop Secret Service (GNOME Keyring, KWallet) through
// libsecret.
//
// libsecret's synchronous calls can block forever (a locked keyring waits for its unlock
// prompt), so every call here uses the asynchronous API on a GLib main context of its own,
// driven by a thread of this store, and the caller waits for the answer with a deadline. A call
// that runs out of time is cancelled; its late answer is dropped.
#include <libsecret/secret.h>
#include <openssl/crypto.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "host/stores/credential_store.h"

namespace vx::host {

namespace {

const SecretSchema* bridge_schema() {
  static const SecretSchema schema = {
      "com.velantrix.bridge.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// What the caller and the main-context thread share for one call.
struct Call {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool locked = false;  // the keyring is locked and stayed so: the item exists, its secret is out of reach
  std::optional<std::string> value;
  std::optional<std::string> error;  // the system's reason; never holds the secret
  GCancellable* cancellable = g_cancellable_new();

  ~Call() { g_object_unref(cancellable); }

  void finish(std::optional<std::string> v, std::optional<std::string> e) {
    std::lock_guard lock(mutex);
    value = std::move(v);
    error = std::move(e);
    done = true;
    done_signal.notify_all();
  }

  void finish_locked() {
    std::lock_guard lock(mutex);
    locked = true;
    done = true;
    done_signal.notify_all();
  }
};

// One request travelling to the main-context thread; owns a reference to its call.
struct Request {
  std::shared_ptr<Call> call;
  std::string name;
  std::string secret;
  enum class Kind { lookup, store, create, remove } kind = Kind::lookup;
  // What a create holds on its way through its steps.
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;

  ~Request() {
    OPENSSL_cleanse(secret.data(), secret.size());
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
  }

  std::string label() const { return "Velantrix PVS Bridge: " + name; }
};

std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return text;
}

// Ends a request that failed: a locked keyring (the service says so) apart from every other
// reason.
void finish_failed(Request& request, GError* error) {
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) {
    g_clear_error(&error);
    request.call->finish_locked();
  } else {
    request.call->finish(std::nullopt, error_text(error));
  }
}

// The item's secret, searched for through the service object: secret_password_lookup (and
// secret_service_lookup, which it uses) of libsecret 0.20 keep every answer of the Secret
// Service alive, about 1.4 kB per call; the bridge looks the practice key up for every record
// and export, so that grew without end. A search with its items released leaves nothing behind.
void on_search(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GList* items = secret_service_search_finish(SECRET_SERVICE(source), result, &error);
  if (error) {
    finish_failed(*request, error);
    return;
  }
  std::optional<std::string> value;
  bool locked = false;
  if (items) {
    // A locked item whose unlock was refused or cancelled (or had no prompt to show) comes back
    // without its secret. It exists all the same: reporting it as none would have a new key
    // generated in its place.
    SecretItem* item = SECRET_ITEM(items->data);
    SecretValue* secret = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
    if (secret) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      value = std::string(bytes, length);
      secret_value_unref(secret);  // wipes the secret's memory
    } else {
      locked = true;
    }
  }
  g_list_free_full(items, g_object_unref);
  if (locked)
    request->call->finish_locked();
  else
    request->call->finish(std::move(value), std::nullopt);
}

void on_service_for_lookup(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<Request*>(data);
  GError* error = nullptr;
  SecretService* service = secret_service_open_finish(result, &error);
  if (!service) {
    std::unique_ptr<Request> owned(request);
    owned->call->finish(std::nullopt, error_text(error));
    return;
  }
  GHashTable* attributes = secret_attributes_build(bridge_schema(), "name", request->name.c_str(), nullptr);
  // Locked items are unlocked as the lookup did; only the first match counts, as there.
  secret_service_search(service, bridge_schema(), attributes,
                        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                        request->call->cancellable, on_search, request);
  g_hash_table_unref(attributes);
  g_object_unref(service);
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  if (secret_password_store_finish(result, &error))
    request->call->finish(std::nullopt, std::nullopt);
  else if (error)
    finish_failed(*request, error);
  else
    request->call->finish(std::nullopt, "der Schlüsselbund hat das Speichern abgelehnt");
}

// A create: a new item in the default collection, never written over an existing one (libsecret's
// password store always replaces an item with the same attributes). Steps: the service, the
// default collection, its unlock where it is locked (the keyring's prompt, as for a store), the
// item.
void on_created(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  SecretItem* item = secret_item_create_finish(result, &error);
  if (!item) {
    if (error)
      finish_failed(*request, error);
    else
      request->call->finish(std::nullopt, "der Schlüsselbund hat das Speichern abgelehnt");
    return;
  }
  g_object_unref(item);
  request->call->finish(std::nullopt, std::nullopt);
}

void create_item(std::unique_ptr<Request> request) {
  GHashTable* attributes = secret_attributes_build(bridge_schema(), "name", request->name.c_str(), nullptr);
  SecretValue* value =
      secret_value_new(request->secret.data(), static_cast<gssize>(request->secret.size()), "text/plain");
  std::string label = request->label();
  SecretCollection* collection = request->collection;
  GCancellable* cancellable = request->call->cancellable;
  secret_item_create(collection, bridge_schema(), attributes, label.c_str(), value, SECRET_ITEM_CREATE_NONE,
                     cancellable, on_created, request.release());
  secret_value_unref(value);
  g_hash_table_unref(attributes);
}

void on_unlocked_for_create(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  GList* unlocked = nullptr;
  // The count, not the collection's Locked property: that one follows only with a later signal.
  gint count = secret_service_unlock_finish(SECRET_SERVICE(source), result, &unlocked, &error);
  g_list_free_full(unlocked, g_object_unref);
  if (error) {
    finish_failed(*request, error);
    return;
  }
  // Refused or cancelled: no error, the collection simply stays locked.
  if (count < 1) {
    request->call->finish_locked();
    return;
  }
  create_item(std::move(request));
}

void on_collection_for_create(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  request->collection = secret_collection_for_alias_finish(result, &error);
  if (error) {
    finish_failed(*request, error);
    return;
  }
  if (!request->collection) {
    request->call->finish(std::nullopt, "der Schlüsselbund hat keine Standard-Sammlung");
    return;
  }
  if (secret_collection_get_locked(request->collection)) {
    GList* objects = g_list_append(nullptr, request->collection);
    SecretService* service = request->service;
    GCancellable* cancellable = request->call->cancellable;
    secret_service_unlock(service, objects, cancellable, on_unlocked_for_create, request.release());
    g_list_free(objects);
    return;
  }
  create_item(std::move(request));
}

void on_service_for_create(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  request->service = secret_service_open_finish(result, &error);
  if (!request->service) {
    request->call->finish(std::nullopt, error_text(error));
    return;
  }
  SecretService* service = request->service;
  GCancellable* cancellable = request->call->cancellable;
  secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable,
                              on_collection_for_create, request.release());
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);  // false without error: there was nothing to delete
  if (error)
    finish_failed(*request, error);
  else
    request->call->finish(std::nullopt, std::nullopt);
}

// Runs on the store's thread, so libsecret delivers the answer to this thread's context.
gboolean start_request(gpointer data) {
  auto* request = static_cast<Request*>(data);
  GCancellable* cancellable = request->call->cancellable;
  switch (request->kind) {
    case Request::Kind::store: {
      std::string label = request->label();
      secret_password_store(bridge_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), request->secret.c_str(),
                            cancellable, on_store, request, "name", request->name.c_str(), nullptr);
      break;
    }
    case Request::Kind::create:
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, on_service_for_create,
                          request);
      break;
    case Request::Kind::lookup:
      // A service object of its own, not libsecret's shared one: the shared one stays bound to
      // the main context of the store that asked first, so after that store ended it kept a
      // stale view of the items and the lookup of a replaced item failed.
      secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancellable, on_service_for_lookup,
                          request);
      break;
    case Request::Kind::remove:
      secret_password_clear(bridge_schema(), cancellable, on_clear, request, "name", request->name.c_str(), nullptr);
      break;
  }
  return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

class SecretServiceStore final : public core::CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds time_limit)
      : time_limit_(time_limit), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
  }

  ~SecretServiceStore() override {
    // The quit travels as a source of the loop's own context: a g_main_loop_quit that ran before
    // the thread reached g_main_loop_run would be lost, and the join would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(quit, quit_loop, loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
    // Answers still on their way keep their Request alive until the context is gone.
    while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  std::optional<std::string> lookup(const std::string& name) override {
    auto call = run(name, {}, Request::Kind::lookup);
    return std::move(call->value);
  }

  void store(const std::string& name, const std::string& secret) override {
    run(name, secret, Request::Kind::store);
  }

  void create(const std::string& name, const std::string& secret) override { run(name, secret, Request::Kind::create); }

  void remove(const std::string& name) override { run(name, {}, Request::Kind::remove); }

 private:
  std::shared_ptr<Call> run(const std::string& name, const std::string& secret, Request::Kind kind) {
    auto call = std::make_shared<Call>();
    auto* request = new Request{call, name, secret, kind};
    g_main_context_invoke(context_, start_request, request);

    std::unique_lock lock(call->mutex);
    if (!call->done_signal.wait_for(lock, time_limit_, [&] { return call->done; })) {
      lock.unlock();
      g_cancellable_cancel(call->cancellable);
      throw core::CredentialStoreError(credential_store_timeout_text(time_limit_));
    }
    if (call->locked) throw core::CredentialStoreLockedError(credential_store_locked_text());
    if (call->error) throw core::CredentialStoreError(credential_store_unreachable_text(*call->error));
    return call;
  }

  std::chrono::milliseconds time_limit_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<core::CredentialStore> make_system_credential_store(std::chrono::milliseconds time_limit) {
  return std::make_unique<SecretServiceStore>(time_limit);
}

}  // namespace vx::host
