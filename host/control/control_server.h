#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vx::host {

// One client of the control channel, as a request handler sees it.
class ControlConnection {
 public:
  // Most lines waiting for a peer that does not read (a `log -f` that hangs); beyond it the
  // connection is closed rather than letting the queue grow.
  static constexpr std::size_t kMaxQueuedLines = 10000;

  ControlConnection(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Queues one line (the compact JSON and "\n") for the peer. Any thread; never blocks on the
  // peer. False once the connection is closed.
  bool send(const nlohmann::ordered_json& line);
  // Runs `callback` once when the connection has closed (on the connection's thread), or at once
  // when it is closed already.
  void on_close(std::function<void()> callback);
  bool closed() const;

 private:
  friend class ControlServer;
  void wake() const;
  void close_now();

  int fd_;
  int wake_fd_;
  mutable std::mutex mutex_;
  std::deque<std::string> outgoing_;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

// Handles one request of a connection: answers through connection->send (once, or more for a
// stream). Runs on the connection's own thread and may block it.
using ControlHandler =
    std::function<void(const nlohmann::json& request, const std::shared_ptr<ControlConnection>& connection)>;

// The peer's user id of a connected Unix socket (SO_PEERCRED), or nothing.
std::optional<uid_t> peer_uid(int fd);

// The local control channel of a running bridge: a Unix-domain socket, mode 0600, that serves
// line-delimited JSON requests of the bridge's own user. A peer of another user (checked by
// SO_PEERCRED, whatever the file's mode) is closed without an answer. Every connection is served
// on a thread of its own; its lines are read by a ControlRequestReader (lines over 1 MiB or that
// are not JSON get an error answer).
class ControlServer {
 public:

  // Binds `path` (a file of that name is removed first: the caller holds the instance lock, so
  // it can only be left over from a bridge that ended) and starts accepting. Throws
  // std::system_error when the socket cannot be created.
  ControlServer(std::filesystem::path path, ControlHandler handler, uid_t allowed_uid);
  // Stops accepting, closes every connection, waits for their threads and removes the socket.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  struct Client {
    std::shared_ptr<ControlConnection> connection;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void accept_loop();
  void serve(const std::shared_ptr<ControlConnection>& connection);
  void reap_finished();

  std::filesystem::path path_;
  ControlHandler handler_;
  uid_t allowed_uid_;
  int listen_fd_ = -1;
  int stop_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::mutex clients_mutex_;
  std::list<Client> clients_;
  std::thread accept_thread_;
};

}  // namespace vx::host
