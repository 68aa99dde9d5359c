#pragma once

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/control/control_request_reader.h"
#include "host/control/control_user.h"

namespace asio {
class io_context;
}

namespace vx::host {

// One client of the control channel, as a request handler sees it.
class ControlConnection {
 public:
  // Most lines waiting for a peer that does not read (a `log -f` that hangs); beyond it the
  // connection is closed rather than letting the queue grow.
  static constexpr std::size_t kMaxQueuedLines = 10000;

  // The system's end of the connection, made by the server: the socket and its wake-up
  // (host/platform/linux/control_server.cpp), the pipe instance and its events
  // (host/platform/windows/control_server.cpp).
  struct Channel;
  explicit ControlConnection(std::unique_ptr<Channel> channel);
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  // Queues one line (the compact JSON and "\n") for the peer. Any thread; never blocks on the
  // peer. False once the connection is closed.
  bool send(const nlohmann::ordered_json& line);
  // Runs `callback` once when the connection has closed (Linux: on the host loop; Windows: on the
  // connection's thread), or at once when it is closed already. It must not block.
  void on_close(std::function<void()> callback);
  bool closed() const;

 private:
  friend class ControlServer;
  // Wakes the connection's writer (a line is queued, or the server stops).
  void wake() const;
  // Moves the queued lines to `out`; false when the connection is closed.
  bool take_outgoing(std::string& out);
  // Marks the connection closed, lets go of the system's end (the peer reads what was written
  // and then the end) and runs the on_close callbacks.
  void close_now();
  void release_channel();

  std::unique_ptr<Channel> channel_;
  mutable std::mutex mutex_;
  std::deque<std::string> outgoing_;
  bool closed_ = false;
  std::vector<std::function<void()>> on_close_;
};

// Handles one request of a connection: answers through connection->send (once, or more for a
// stream). May block: on Linux it runs on one of the channel's request threads, a connection's
// requests one at a time in arrival order, other connections' beside them; on Windows on the
// connection's own thread.
using ControlHandler =
    std::function<void(const nlohmann::json& request, const std::shared_ptr<ControlConnection>& connection)>;

// The local control channel of a running bridge: serves line-delimited JSON requests of the
// bridge's own user. A peer of another user is closed without an answer. A connection's lines are
// read by a ControlRequestReader (lines over 1 MiB or that are not JSON get an error answer). A
// peer that says all (or ends its half) still gets the answers to what it asked.
//
// Linux: a Unix-domain socket, mode 0600; the peer's user is checked by SO_PEERCRED, whatever the
// file's mode. Accepting, reading and writing run on the host loop; the handler runs on the
// channel's few request threads (a connection's requests in order), because the bridge's handler waits for the core thread and the
// loop must never wait (the core may itself be waiting for a command that needs the loop).
//
// Windows: the loop is not used. A thread accepts and each connection has a thread of its own:
// Asio can read and write a pipe instance (windows::stream_handle) but has no way to wait for a
// client to connect (ConnectNamedPipe), and the connection's thread is where the handler may
// block. The channel is a named pipe (`path` is its name, \\.\pipe\…) whose DACL grants read and write to the
// allowed user alone, remote clients rejected; the first instance is made with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so a pipe of that name held by another program fails the
// constructor. The peer's user is the user of the client's process (GetNamedPipeClientProcessId).
class ControlServer {
 public:
  // Binds `path` (Linux: a file of that name is removed first: the caller holds the instance
  // lock, so it can only be left over from a bridge that ended) and starts accepting on `loop` (the
  // host loop, host/exec/host_loop.h), which must outlive the server. Throws std::system_error when the socket or pipe
  // cannot be created.
  ControlServer(asio::io_context& loop, std::filesystem::path path, ControlHandler handler, ControlUser allowed_user);
  // Stops accepting and closes every connection; a request being handled finishes (its answer
  // goes nowhere), queued ones are dropped; then removes the socket. Not on the loop's thread.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  // The listening end and what serves it.
  struct Listener;
  // Windows: the connections' threads, one each: started by the accepting thread, joined once
  // finished (at the next accept) or at the end.
  class Connections {
   public:
    // Serves `connection` (ControlServer::serve) on a thread of its own.
    void start(ControlServer& server, const std::shared_ptr<ControlConnection>& connection);
    void reap_finished();
    // Wakes every connection and joins its thread.
    void end_all();

   private:
    struct Client {
      std::shared_ptr<ControlConnection> connection;
      std::thread thread;
      std::shared_ptr<std::atomic<bool>> finished;
    };
    std::mutex mutex_;
    std::list<Client> clients_;
  };
  // Windows: reads, answers and writes one connection until it ends; every request goes through
  // serve_requests.
  void serve(const std::shared_ptr<ControlConnection>& connection);
  // Hands each request to the handler, in order; answers what is no request with its refusal.
  void serve_requests(const std::shared_ptr<ControlConnection>& connection,
                      std::vector<ControlRequestReader::Item> items);

  std::filesystem::path path_;
  ControlHandler handler_;
  ControlUser allowed_user_;
  std::atomic<bool> stopping_{false};
  Connections connections_;
  std::shared_ptr<Listener> listener_;
};

}  // namespace vx::host
