#include "host/loopback/socket_owners.h"

namespace vx::host {

PeerUser peer_user(SocketOwners& owners, const AcceptedConnection& connection) {
  // A socket whose owner cannot be found is refused as well: a caller of another account could
  // otherwise send its request and close at once, before anyone looks.
  const std::optional<std::string> account = owners.peer_account(connection);
  if (!account) return PeerUser::unknown;
  return *account == owners.own_account() ? PeerUser::same : PeerUser::other;
}

}  // namespace vx::host
