/*
 * Turns a LoopbackStatus into the operator's German notice and into the JSON member of the status
 * answer. loopback_notice picks one cause for an endpoint that is not listening: a known port
 * holder first, then address-in-use, then the system's error text. A listening endpoint that
 * cannot find the owners of connections gets a notice of its own, and a working one gets none.
 * loopback_status_document always writes "address" and "listening", adds the other members only
 * where something is wrong, and embeds the notice as "message".
 */
#include "host/loopback/loopback_status.h"

#include <cerrno>

#include "host/commands/system_error.h"

namespace vx::host {

namespace {

std::string address_of(const LoopbackStatus& status) { return "127.0.0.1:" + std::to_string(status.port); }

// „firefox-esr“ (PID 4711, Benutzer anna), or what of it is known.
std::string holder_text(const PortHolder& holder) {
  // The user name when the table gave one, else the bare account id.
  const std::string user = holder.user ? "Benutzer " + *holder.user : "Benutzer-ID " + holder.account;
  // With a pid the process itself is named, by program name when known, e.g. „name“ (PID 4711,
  // Benutzer …). Without a pid only the owning account can be told.
  if (holder.pid) {
    const std::string program = holder.program ? "„" + *holder.program + "“ " : std::string("einem Programm ");
    return program + "(PID " + std::to_string(*holder.pid) + ", " + user + ")";
  }
  return "einem Programm des " + (holder.user ? "Benutzers " + *holder.user : "Benutzerkontos " + holder.account);
}

}  // namespace

std::optional<std::string> loopback_notice(const LoopbackStatus& status) {
  const std::string prefix = "Loopback-Schnittstelle " + address_of(status);
  if (!status.listening) {
    std::string cause;
    // A named holder wins over the plain address-in-use text. So the generic text appears only
    // when the holder lookup found no listener or could not read the table.
    if (status.holder)
      cause = "Der Port ist belegt von " + holder_text(*status.holder) + ".";
    else if (status.bind_error == EADDRINUSE)
      cause = "Der Port ist von einem anderen Programm belegt.";
    else
      cause = "Der Port kann nicht geöffnet werden: " + system_error_text(status.bind_error) + ".";
    return prefix + " nicht aktiv: " + cause +
           " Die Web-App kann an diesem Arbeitsplatz keinen Text einfügen. Das Programm beenden und die Bridge "
           "neu starten.";
  }
  if (!status.peers_checked) {
    return prefix + " lehnt alle Anfragen ab: Das System gibt nicht preis, welchem Benutzer eine Verbindung gehört (" +
           socket_table_unreadable_text() + "). Die Web-App kann an diesem Arbeitsplatz keinen Text einfügen.";
  }
  return std::nullopt;
}

nlohmann::ordered_json loopback_status_document(const LoopbackStatus& status) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["address"] = address_of(status);
  doc["listening"] = status.listening;
  // Written only when false, so a healthy document holds just "address" and "listening".
  if (!status.peers_checked) doc["peersChecked"] = false;
  if (!status.listening) doc["error"] = system_error_text(status.bind_error);
  if (status.holder) {
    nlohmann::ordered_json holder = {{"account", status.holder->account}};
    if (status.holder->user) holder["user"] = *status.holder->user;
    if (status.holder->pid) holder["pid"] = *status.holder->pid;
    if (status.holder->program) holder["program"] = *status.holder->program;
    doc["holder"] = std::move(holder);
  }
  // The notice is nothing for a working endpoint, so "message" then stays absent.
  if (auto notice = loopback_notice(status)) doc["message"] = *notice;
  return doc;
}

}  // namespace vx::host
