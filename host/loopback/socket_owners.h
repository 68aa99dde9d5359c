#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vx::host {

// An IPv4 address and port in host byte order (127.0.0.1 is 0x7F000001).
struct Ipv4Endpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const Ipv4Endpoint&) const = default;
};

// One TCP connection that the loopback endpoint accepted, seen from the endpoint's side.
struct AcceptedConnection {
  Ipv4Endpoint local;  // the endpoint's own address and port
  Ipv4Endpoint peer;   // where the caller's socket is
};

// A program that holds a port, as far as this user can see it: the account always when the
// system's connection table was readable; the process only when it is visible to this user.
struct PortHolder {
  std::string account;                 // the account's id as text (a uid here, a SID on Windows)
  std::optional<std::string> user;     // its user name, where it has one
  std::optional<long> pid;             // the process that has the socket open
  std::optional<std::string> program;  // that process's name
  bool operator==(const PortHolder&) const = default;
};

// Who owns which socket on this machine, from the system's connection table: the account of
// the process that opened a socket. Accounts are compared as text: a uid on Linux, a SID on
// Windows (where the table names the process and its token the account).
//
// One caller at a time: the loopback endpoint asks from its own thread only.
class SocketOwners {
 public:
  virtual ~SocketOwners() = default;
  // The account this process runs under.
  virtual std::string own_account() const = 0;
  // The account that owns the caller's end of `connection`; nothing when no process holds that
  // socket any more (its program closed it) or the table cannot be read.
  virtual std::optional<std::string> peer_account(const AcceptedConnection& connection) = 0;
  // Who listens on `port` of 127.0.0.1 or of every address; nothing when the table shows no such
  // listener or cannot be read.
  virtual std::optional<PortHolder> port_holder(std::uint16_t port) = 0;
};

// This system's connection table (on Linux: the kernel's socket diagnostics over netlink, else
// /proc/net/tcp and /proc/net/tcp6).
std::unique_ptr<SocketOwners> system_socket_owners();

// Why the connection table named no owner for the endpoint's own connection, in the operator's
// notice: where this system's table comes from ("Netlink-Socket-Diagnose und /proc/net/tcp nicht
// lesbar" on Linux).
std::string socket_table_unreadable_text();

// Whose process is on the other end of a connection.
enum class PeerUser {
  same,     // the account this bridge runs under
  other,    // another account of this machine
  unknown,  // no account could be found (the socket is gone, or the table cannot be read)
};

// The decision the endpoint serves or refuses by: only `same` is served.
PeerUser peer_user(SocketOwners& owners, const AcceptedConnection& connection);

}  // namespace vx::host
