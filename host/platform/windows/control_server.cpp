// The control channel on Windows: a named pipe of the user's alone, a thread per connection (a
// handler may block its connection; control_server.h says why not the host loop), overlapped I/O
// inside each so that queued lines,
// the peer's requests and the server's stop all wake the one wait of the connection's thread.
#include "host/control/control_server.h"

#include <windows.h>
// after windows.h, which they need
#include <aclapi.h>
#include <sddl.h>

#include <list>
#include <system_error>
#include <thread>
#include <vector>

#include "core/runtime/diagnostics.h"
#include "host/control/control_request_reader.h"
#include "host/platform/windows/user_sid.h"
#include "host/platform/windows/wide_text.h"
#include "host/platform/windows/windows_error.h"

namespace vx::host {

namespace {

constexpr DWORD kPipeBufferBytes = 64 * 1024;

std::system_error windows_failure(DWORD code, const std::string& what) {
  return std::system_error(static_cast<int>(code), std::system_category(), what);
}

// An event for one overlapped operation, closed with the object.
struct OverlappedIo {
  OVERLAPPED ov{};
  OverlappedIo() {
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ov.hEvent) throw windows_failure(GetLastError(), "CreateEventW");
  }
  ~OverlappedIo() { CloseHandle(ov.hEvent); }
  OverlappedIo(const OverlappedIo&) = delete;
  OverlappedIo& operator=(const OverlappedIo&) = delete;
};

// The pipe's security: one ACE, read and write for the allowed user. Nobody else (not the
// Administrators, not SYSTEM, not Everyone) may open it.
class OwnerOnlySecurity {
 public:
  explicit OwnerOnlySecurity(const std::string& sid_text) {
    if (!ConvertStringSidToSidW(to_wide(sid_text).c_str(), &sid_))
      throw windows_failure(GetLastError(), "ConvertStringSidToSidW");
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid_);
    acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_READ | GENERIC_WRITE, sid_) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) {
      DWORD error = GetLastError();
      LocalFree(sid_);
      throw windows_failure(error, "security descriptor");
    }
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
  }
  ~OwnerOnlySecurity() { LocalFree(sid_); }
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

 private:
  PSID sid_ = nullptr;
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace

// ---- connection

struct ControlConnection::Channel {
  HANDLE pipe;
  HANDLE wake;  // auto-reset
  ~Channel() {
    if (pipe) CloseHandle(pipe);
    CloseHandle(wake);
  }
};

ControlConnection::ControlConnection(std::unique_ptr<Channel> channel) : channel_(std::move(channel)) {}
ControlConnection::~ControlConnection() = default;

void ControlConnection::wake() const { SetEvent(channel_->wake); }

// Closing the server's end (not DisconnectNamedPipe, which throws away what the peer has not read
// yet): the peer reads the last answers and then the end.
void ControlConnection::release_channel() {
  if (channel_->pipe) CloseHandle(channel_->pipe);
  channel_->pipe = nullptr;
}

// ---- the connections' threads

void ControlServer::Connections::start(ControlServer& server, const std::shared_ptr<ControlConnection>& connection) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  clients_.push_back(Client{connection, std::thread([&server, connection, finished] {
                              server.serve(connection);
                              *finished = true;
                            }),
                            finished});
}

void ControlServer::Connections::reap_finished() {
  std::lock_guard lock(mutex_);
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void ControlServer::Connections::end_all() {
  std::list<Client> clients;
  {
    std::lock_guard lock(mutex_);
    clients.swap(clients_);
  }
  for (auto& client : clients) client.connection->wake();
  for (auto& client : clients) client.thread.join();
}


// ---- server

struct ControlServer::Listener {
  ControlServer& server;
  std::wstring name;
  std::wstring allowed_sid;
  OwnerOnlySecurity security;
  HANDLE stop = nullptr;  // manual-reset
  HANDLE first_instance = nullptr;
  std::thread accept_thread;

  Listener(ControlServer& server, const ControlUser& allowed)
      : server(server), name(server.path_.native()), allowed_sid(to_wide(allowed.id)), security(allowed.id) {}
  ~Listener() {
    if (first_instance) CloseHandle(first_instance);
    if (stop) CloseHandle(stop);
  }
  HANDLE make_instance(bool first) {
    return CreateNamedPipeW(name.c_str(),
                            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                            PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, security.attributes());
  }
  // Waits until a client connects to `instance`; false when the server stops or the wait failed.
  bool await_client(HANDLE instance);
  bool client_is_allowed(HANDLE instance);
  void accept_loop();
};

ControlServer::ControlServer(asio::io_context&, std::filesystem::path path, ControlHandler handler, ControlUser allowed_user)
    : path_(std::move(path)), handler_(std::move(handler)), allowed_user_(std::move(allowed_user)) {
  listener_ = std::make_unique<Listener>(*this, allowed_user_);
  Listener& listener = *listener_;
  listener.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!listener.stop) throw windows_failure(GetLastError(), "CreateEventW");
  // The first instance here, so that a pipe of this name that someone else holds fails the start
  // instead of sharing the name with a stranger.
  listener.first_instance = listener.make_instance(true);
  if (listener.first_instance == INVALID_HANDLE_VALUE) {
    listener.first_instance = nullptr;
    throw windows_failure(GetLastError(), to_utf8(listener.name));
  }
  listener.accept_thread = std::thread([&listener] { listener.accept_loop(); });
}

ControlServer::~ControlServer() {
  stopping_ = true;
  SetEvent(listener_->stop);
  listener_->accept_thread.join();
  connections_.end_all();
}

bool ControlServer::Listener::await_client(HANDLE instance) {
  OverlappedIo connecting;
  if (ConnectNamedPipe(instance, &connecting.ov)) return true;
  switch (GetLastError()) {
    case ERROR_PIPE_CONNECTED:
      return true;  // the client came between creating the instance and this call
    case ERROR_IO_PENDING:
      break;
    default:
      return false;
  }
  HANDLE events[2] = {connecting.ov.hEvent, stop};
  WaitForMultipleObjects(2, events, FALSE, INFINITE);
  DWORD ignored = 0;
  if (server.stopping_) {
    CancelIoEx(instance, &connecting.ov);
    GetOverlappedResult(instance, &connecting.ov, &ignored, TRUE);
    return false;
  }
  return GetOverlappedResult(instance, &connecting.ov, &ignored, TRUE) != 0;
}

bool ControlServer::Listener::client_is_allowed(HANDLE instance) {
  ULONG process_id = 0;
  if (!GetNamedPipeClientProcessId(instance, &process_id)) return false;
  return user_sid_of_process(process_id) == allowed_sid;
}

void ControlServer::Listener::accept_loop() {
  while (!server.stopping_) {
    HANDLE instance = first_instance;
    first_instance = nullptr;
    if (!instance) {
      instance = make_instance(false);
      if (instance == INVALID_HANDLE_VALUE) {
        core::diagnostic("control channel: CreateNamedPipe: " + windows_error_text(GetLastError()));
        // Out of resources for a moment, most likely: try again, unless told to stop.
        if (WaitForSingleObject(stop, 1000) == WAIT_OBJECT_0) return;
        continue;
      }
    }
    if (!await_client(instance)) {
      CloseHandle(instance);
      continue;
    }
    server.connections_.reap_finished();
    if (!client_is_allowed(instance)) {
      // Another user's program (or a service) has no business with this user's bridge.
      core::diagnostic("control channel: connection of another user refused");
      DisconnectNamedPipe(instance);
      CloseHandle(instance);
      continue;
    }
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wake) {
      CloseHandle(instance);
      continue;
    }
    auto connection = std::make_shared<ControlConnection>(
        std::unique_ptr<ControlConnection::Channel>(new ControlConnection::Channel{instance, wake}));
    server.connections_.start(server, connection);
  }
}

void ControlServer::serve(const std::shared_ptr<ControlConnection>& connection) {
  const HANDLE pipe = connection->channel_->pipe;
  const HANDLE wake = connection->channel_->wake;
  ControlRequestReader reader;
  std::string pending_write;  // queued, not yet handed to WriteFile
  std::string writing;        // the bytes of the write under way
  char buffer[8192];
  bool read_pending = false;
  bool write_pending = false;
  bool peer_done = false;
  try {
    OverlappedIo read_io;
    OverlappedIo write_io;
    DWORD count = 0;
    while (!stopping_) {
      if (pending_write.empty() && !connection->take_outgoing(pending_write)) break;
      if (!write_pending && !pending_write.empty()) {
        writing.swap(pending_write);
        pending_write.clear();
        if (!WriteFile(pipe, writing.data(), static_cast<DWORD>(writing.size()), nullptr, &write_io.ov) &&
            GetLastError() != ERROR_IO_PENDING)
          break;
        write_pending = true;  // done at once or later: the result is collected below
      }
      if (peer_done && !write_pending && pending_write.empty()) break;
      if (!peer_done && !read_pending) {
        if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &read_io.ov) || GetLastError() == ERROR_IO_PENDING) {
          read_pending = true;
        } else if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_PIPE_NOT_CONNECTED) {
          peer_done = true;  // a pipe has no half-closing: the peer is gone
          continue;
        } else {
          break;
        }
      }
      HANDLE events[3] = {wake};
      DWORD event_count = 1;
      if (read_pending) events[event_count++] = read_io.ov.hEvent;
      if (write_pending) events[event_count++] = write_io.ov.hEvent;
      WaitForMultipleObjects(event_count, events, FALSE, INFINITE);

      if (write_pending) {
        if (GetOverlappedResult(pipe, &write_io.ov, &count, FALSE)) {
          write_pending = false;
          writing.erase(0, count);
          pending_write.insert(0, writing);
          writing.clear();
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
          write_pending = false;
          break;
        }
      }
      if (read_pending) {
        if (GetOverlappedResult(pipe, &read_io.ov, &count, FALSE)) {
          read_pending = false;
          if (count > 0) serve_requests(connection, reader.feed(std::string_view(buffer, count)));
          if (reader.ended()) peer_done = true;
        } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
          read_pending = false;
          DWORD error = GetLastError();
          if (error != ERROR_BROKEN_PIPE && error != ERROR_PIPE_NOT_CONNECTED) break;
          peer_done = true;
        }
      }
    }
    // What is under way must end before its buffers and events go.
    if (read_pending || write_pending) CancelIoEx(pipe, nullptr);
    if (read_pending) GetOverlappedResult(pipe, &read_io.ov, &count, TRUE);
    if (write_pending) GetOverlappedResult(pipe, &write_io.ov, &count, TRUE);
  } catch (const std::system_error& e) {
    core::diagnostic(std::string("control channel: ") + e.what());
  }
  connection->close_now();
}

}  // namespace vx::host
