#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/loopback/socket_owners.h"

namespace vx::host {

// Where the Linux connection table is read: the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// one exact request per connection) first, and /proc/net/tcp and /proc/net/tcp6 where netlink
// cannot answer (no diagnostics module, a sandbox without netlink sockets). Tests choose one.
struct LinuxSocketTable {
  bool sock_diag = true;
  bool proc_net = true;
  std::string proc_root = "/proc";
};

std::unique_ptr<SocketOwners> linux_socket_owners(LinuxSocketTable table);

// One row of /proc/net/tcp or /proc/net/tcp6, as far as the owner lookup needs it. IPv6 rows
// count only with IPv4-mapped addresses (a socket of an IPv6 program that reached 127.0.0.1) or
// the unspecified address (a dual-stack listener on every address, shown as 0.0.0.0).
struct ProcNetTcpRow {
  Ipv4Endpoint local;
  Ipv4Endpoint remote;
  int state = 0;  // the kernel's TCP state number (10: listening)
  unsigned long uid = 0;
  unsigned long inode = 0;  // 0: no process holds the socket any more
  bool operator==(const ProcNetTcpRow&) const = default;
};

// Nothing for the header line, a malformed line and IPv6 rows that count as none of the above.
std::optional<ProcNetTcpRow> parse_proc_net_tcp_row(std::string_view line);

}  // namespace vx::host
