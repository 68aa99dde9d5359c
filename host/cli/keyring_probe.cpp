// Whether the keyring can serve the bridge, asked the way that cannot open a prompt or hand out
// a secret: the "Locked" property of the Secret Service's default collection, read over D-Bus
// with a time limit.
#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/cli/diagnose_probes.h"

namespace vx::cli {

namespace {

constexpr int kCallLimitMs = 3000;

// Some session bus to ask: GLib would otherwise start one of its own (dbus-launch) under X11,
// which outlives the command and knows no keyring anyway.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

// A property of the default collection, or the D-Bus error.
GVariant* default_collection_property(GDBusConnection* bus, const char* name, GError** error) {
  // Without NO_AUTO_START: a daemon that is installed but not running is started, as the
  // bridge's own calls would start it.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/aliases/default", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.Secret.Collection", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

}  // namespace

std::string keyring_state() {
  if (!session_bus_named()) return "Schlüsselbund: keine D-Bus-Sitzung (DBUS_SESSION_BUS_ADDRESS fehlt)\n";
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string text = std::string("Schlüsselbund: D-Bus-Sitzung nicht erreichbar (") + error->message + ")\n";
    g_error_free(error);
    return text;
  }
  std::string text;
  GVariant* locked = default_collection_property(bus, "Locked", &error);
  if (!locked) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    std::string name = remote ? remote : "";
    g_free(remote);
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner")
      text = "Schlüsselbund: kein Secret-Service-Dienst in dieser Sitzung (z. B. gnome-keyring-daemon)\n";
    else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
      text = "Schlüsselbund: keine Antwort des Secret Service in " + std::to_string(kCallLimitMs / 1000) + " s\n";
    else
      text = std::string("Schlüsselbund: antwortet, aber ohne Standardsammlung (") + error->message + ")\n";
    g_error_free(error);
  } else {
    const bool is_locked = g_variant_get_boolean(locked);
    g_variant_unref(locked);
    std::string label;
    if (GVariant* value = default_collection_property(bus, "Label", nullptr)) {
      label = g_variant_get_string(value, nullptr);
      g_variant_unref(value);
    }
    text = std::string("Schlüsselbund: antwortet; Standardsammlung") +
           (label.empty() ? "" : " \u201E" + label + "\u201C") +
           (is_locked ? " gesperrt (die Bridge kann keinen Praxisschlüssel lesen, bis sie entsperrt ist)\n"
                      : " entsperrt\n");
  }
  g_object_unref(bus);
  return text;
}

}  // namespace vx::cli
