/*
 * Names control users by their effective numeric user id in decimal, and reads the uid of a Unix
 * socket's peer, which the server compares with it.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "host/control/control_user.h"
#include "host/platform/linux/socket_peer.h"

namespace vx::host {

ControlUser control_user_of(uid_t uid) { return ControlUser{std::to_string(uid)}; }

ControlUser current_control_user() { return control_user_of(::geteuid()); }

std::optional<uid_t> peer_uid(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  // SO_PEERCRED yields the credentials the peer had when it connected.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials.uid;
}

}  // namespace vx::host
