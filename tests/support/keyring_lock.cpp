/*
 * Drives the Secret Service on the session bus with blocking calls. `call` wraps
 * g_dbus_connection_call_sync and throws with the method name and the D-Bus error. The constructor
 * locks the login collection. `unlock` opens a plain session and hands the password to
 * gnome-keyring's internal UnlockWithMasterPassword method, and the destructor runs it while
 * swallowing errors. `items_named` searches by the "name" attribute.
 */
#include "tests/support/keyring_lock.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace vx::test {

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kLogin = "/org/freedesktop/secrets/collection/login";
constexpr const char* kPassword = "vx-test";  // scripts/with-session.sh unlocks with it

// The overloads let one deleter type serve both the GVariant and the connection unique_ptrs.
struct Unref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
using Variant = std::unique_ptr<GVariant, Unref>;

// Each operation opens its own connection, which is released at scope exit.
std::unique_ptr<GDBusConnection, Unref> session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error("no session bus: " + text);
  }
  return std::unique_ptr<GDBusConnection, Unref>(bus);
}

Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method, GVariant* args,
             const char* reply_type) {
  GError* error = nullptr;
  // Times out after 10000 ms; when `reply_type` is given, GDBus checks the reply against it.
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    std::string text = error->message;
    g_error_free(error);
    throw std::runtime_error(std::string(method) + ": " + text);
  }
  return Variant(reply);
}

}  // namespace

LockedKeyring::LockedKeyring() {
  auto bus = session_bus();
  const char* collections[] = {kLogin, nullptr};
  // The reply, the locked paths and a prompt path, is discarded; any prompt is not followed.
  call(bus.get(), kServicePath, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", collections), "(aoo)");
  locked_ = true;
}

LockedKeyring::~LockedKeyring() {
  try {
    unlock();
  } catch (...) {
  }
}

void LockedKeyring::unlock() {
  // Returns at once on a second call, including the one from the destructor after an explicit
  // unlock.
  if (!locked_) return;
  auto bus = session_bus();
  // The password travels in a "plain" session of this very connection.
  Variant opened = call(bus.get(), kServicePath, "org.freedesktop.Secret.Service", "OpenSession",
                        g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
  const char* session = nullptr;
  GVariant* output = nullptr;
  // `&o` borrows the session path from `opened`, which lives to the end of the method; the unused
  // output variant is released.
  g_variant_get(opened.get(), "(v&o)", &output, &session);
  g_variant_unref(output);
  // Builds the Secret struct: session path, empty parameters, the password bytes and a content
  // type; g_variant_new consumes the floating children.
  GVariant* secret = g_variant_new("(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
                                   g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, 7, 1), "text/plain");
  call(bus.get(), kServicePath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
       g_variant_new("(o@(oayays))", kLogin, secret), nullptr);
  locked_ = false;
}

std::vector<std::string> LockedKeyring::items_named(const std::string& name) {
  auto bus = session_bus();
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "name", name.c_str());
  Variant found = call(bus.get(), kServicePath, "org.freedesktop.Secret.Service", "SearchItems",
                       g_variant_new("(a{ss})", &attributes), "(aoao)");
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  g_variant_get(found.get(), "(^ao^ao)", &unlocked, &locked);
  std::vector<std::string> paths;
  // Merges the unlocked and locked lists; either may be null.
  for (gchar** list : {unlocked, locked})
    for (gchar** p = list; p && *p; ++p) paths.emplace_back(*p);
  g_strfreev(unlocked);
  g_strfreev(locked);
  // Sorted so results compare the same whatever order the service lists them in.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace vx::test
