// Who holds the loopback port, as the endpoint itself reports it when it cannot bind: the
// system's connection table names the listener's account, and its process where this user may
// see it.
#include <string>

#include "host/cli/diagnose_probes.h"
#include "host/loopback/socket_owners.h"

namespace vx::cli {

std::string port_holders(int port) {
  const std::string head = "Port " + std::to_string(port) + ": ";
  std::optional<host::PortHolder> holder = host::system_socket_owners()->port_holder(static_cast<std::uint16_t>(port));
  if (!holder) return head + "frei (kein Programm lauscht dort)\n";
  std::string text = head + "belegt\n  Benutzer-ID " + holder->account;
  if (holder->user) text += " (" + *holder->user + ")";
  text += "\n";
  if (holder->pid)
    text += "  gehalten von PID " + std::to_string(*holder->pid) + " (" + holder->program.value_or("?") + ")\n";
  else
    text += "  Prozess nicht sichtbar (gehört einem anderen Benutzer)\n";
  return text;
}

}  // namespace vx::cli
