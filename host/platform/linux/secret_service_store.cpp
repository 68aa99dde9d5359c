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
};

// One request travelling to the main-context thread; owns a reference to its call.
struct Request {
  std::shared_ptr<Call> call;
  std::string name;
  std::string secret;
  enum class Kind { lookup, store, remove } kind = Kind::lookup;

  ~Request() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

std::string error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unbekannter Fehler";
  g_clear_error(&error);
  return text;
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
    request->call->finish(std::nullopt, error_text(error));
    return;
  }
  std::optional<std::string> value;
  if (items) {
    if (SecretValue* secret = secret_item_get_secret(SECRET_ITEM(items->data))) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      value = std::string(bytes, length);
      secret_value_unref(secret);  // wipes the secret's memory
    }
  }
  g_list_free_full(items, g_object_unref);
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
  else
    request->call->finish(std::nullopt, error ? error_text(error) : "der Schlüsselbund hat das Speichern abgelehnt");
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  GError* error = nullptr;
  secret_password_clear_finish(result, &error);  // false without error: there was nothing to delete
  if (error)
    request->call->finish(std::nullopt, error_text(error));
  else
    request->call->finish(std::nullopt, std::nullopt);
}

// Runs on the store's thread, so libsecret delivers the answer to this thread's context.
gboolean start_request(gpointer data) {
  auto* request = static_cast<Request*>(data);
  GCancellable* cancellable = request->call->cancellable;
  switch (request->kind) {
    case Request::Kind::store: {
      std::string label = "Velantrix PVS Bridge: " + request->name;
      secret_password_store(bridge_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), request->secret.c_str(),
                            cancellable, on_store, request, "name", request->name.c_str(), nullptr);
      break;
    }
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
