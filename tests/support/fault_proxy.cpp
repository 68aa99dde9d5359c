/*
 * Runs a loopback HTTP proxy in front of one backend. The constructor parses the backend base,
 * binds a port the kernel chooses and starts the accept thread. Each accepted connection is served
 * on its own detached thread, counted in `busy_`. That thread reads one whole request, asks the
 * policy for a fault under `mutex_`, then answers itself, drops the connection, or forwards the
 * request with `Connection: close` and relays the reply. `counts_` and `stored_after_stall_` are
 * shared under `mutex_`; the destructor waits for `busy_` to reach zero before closing the
 * listener.
 */
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>

namespace vx::test {

namespace {

// Loops over partial sends until every byte is out. MSG_NOSIGNAL makes a closed peer return an
// error instead of raising SIGPIPE; any error or zero-byte send gives false.
bool send_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads from `fd` until `done(buffer)` or the peer closes or `limit` passes; false on silence.
bool read_until(int fd, std::string& buffer, const std::function<bool(const std::string&)>& done,
                std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  char chunk[16384];
  while (!done(buffer)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll timeout or error only sends the loop back to recheck the deadline.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // On peer close or error, the result is whether the buffer is already complete. For the
    // backend reply, whose predicate is never true, a close returns false but the buffer still
    // holds the whole answer.
    if (n <= 0) return done(buffer);
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return true;
}

std::size_t content_length(const std::string& head) {
  // The header only matches after a CRLF, so the request line cannot match. With no header the
  // result is 0, meaning no body is expected.
  static const std::regex header("\r\ncontent-length:[ \t]*([0-9]+)", std::regex::icase);
  std::smatch m;
  return std::regex_search(head, m, header) ? std::stoul(m[1]) : 0;
}

int connect_to(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &address.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FaultProxy::FaultProxy(std::string backend_base, Policy policy) : policy_(std::move(policy)) {
  std::smatch m;
  static const std::regex base("http://([0-9.]+):([0-9]+)/?");
  if (!std::regex_match(backend_base, m, base)) throw std::invalid_argument("backend base: " + backend_base);
  backend_host_ = m[1];
  backend_port_ = std::stoi(m[2]);
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0, so the kernel picks a free port, which getsockname reads back into `port_`.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("fault proxy: no socket");
  port_ = ntohs(address.sin_port);
  // The thread starts last, once `port_` and the listener are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  // `stop_` is set before the shutdown so the accept loop leaves within its 100 ms poll. The join
  // comes before the wait on `busy_` so no new worker can start after the count is checked.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  while (busy_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(listen_fd_);
}

void FaultProxy::set_policy(Policy policy) {
  std::lock_guard lock(mutex_);
  policy_ = std::move(policy);
}

std::map<ProxyFault::Kind, int> FaultProxy::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<std::string> FaultProxy::stored_after_stall() const {
  std::lock_guard lock(mutex_);
  return stored_after_stall_;
}

// Returns at the deadline even if requests are still busy; the caller is not told which happened.
void FaultProxy::wait_idle(std::chrono::milliseconds deadline) const {
  auto until = std::chrono::steady_clock::now() + deadline;
  while (busy_ > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void FaultProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Incremented before the thread exists, so the destructor cannot miss a worker that has not
    // started yet.
    ++busy_;
    std::thread([this, client] {
      serve(client);
      ::close(client);
      --busy_;
    }).detach();
  }
}

void FaultProxy::serve(int client) {
  using namespace std::chrono_literals;
  std::string request;
  auto whole = [](const std::string& bytes) {
    auto end = bytes.find("\r\n\r\n");
    // The request is whole once the blank line is found and the body is at least Content-Length
    // long. Example: the blank line at 100 with Content-Length 20 needs at least 124 bytes.
    return end != std::string::npos && bytes.size() >= end + 4 + content_length(bytes.substr(0, end + 2));
  };
  auto head_read = [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; };
  if (!read_until(client, request, head_read, 10s)) return;
  // The +2 keeps the last header's CRLF but not the blank line, so a header can be appended before
  // the blank line is written again.
  std::size_t head_end = request.find("\r\n\r\n") + 2;
  std::string head = request.substr(0, head_end);
  // A client that waits for leave to send its body gets it; the backend is asked without.
  static const std::regex expect("\r\nexpect:[^\r]*", std::regex::icase);
  if (std::regex_search(head, expect)) {
    send_all(client, "HTTP/1.1 100 Continue\r\n\r\n");
    head = std::regex_replace(head, expect, "");
  }
  if (!read_until(client, request, whole, 10s)) return;
  ProxiedRequest seen;
  // The body is everything after the blank line, including any bytes past Content-Length.
  seen.body = request.substr(request.find("\r\n\r\n") + 4);
  // "POST /api/pvs/session HTTP/1.1" yields method POST and path /api/pvs/session.
  std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  seen.method = head.substr(0, sp1);
  seen.path = head.substr(sp1 + 1, sp2 - sp1 - 1);

  ProxyFault fault;
  {
    std::lock_guard lock(mutex_);
    // The policy runs under the lock, so set_policy cannot swap it mid-call and a policy's shared
    // state is used by one thread at a time.
    fault = policy_(seen);
    ++counts_[fault.kind];
  }
  if (fault.kind == ProxyFault::refuse) {
    std::string body = "{\"error\":\"Testfehler des Proxys\"}";
    send_all(client, "HTTP/1.1 " + std::to_string(fault.status) + " Proxy Fault\r\nContent-Type: application/json\r\n"
                     "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    return;
  }
  if (fault.kind == ProxyFault::drop) return;
  if (fault.kind == ProxyFault::answer) {
    send_all(client, fault.raw);
    return;
  }
  if (fault.kind == ProxyFault::stall_then_forward) {
    // Sleeps in 20 ms steps and checks `stop_`, so the destructor need not wait out the full
    // stall.
    for (auto until = std::chrono::steady_clock::now() + fault.stall; std::chrono::steady_clock::now() < until && !stop_;)
      std::this_thread::sleep_for(20ms);
  }

  // One request per connection to the backend as well: its answer ends when it closes.
  static const std::regex connection("\r\nconnection:[^\r]*", std::regex::icase);
  head = std::regex_replace(head, connection, "");
  int upstream = connect_to(backend_host_, backend_port_);
  // If the backend is unreachable, the client just sees its connection close.
  if (upstream < 0) return;
  std::string answer;
  if (send_all(upstream, head + "Connection: close\r\n\r\n" + seen.body))
    read_until(upstream, answer, [](const std::string&) { return false; }, 30s);
  ::close(upstream);
  // Only answers whose status line starts with "HTTP/1.1 2" are recorded.
  if (fault.kind == ProxyFault::stall_then_forward && answer.rfind("HTTP/1.1 2", 0) == 0) {
    std::lock_guard lock(mutex_);
    stored_after_stall_.push_back(seen.body);
  }
  // Relayed even when the client has left; the result is not checked.
  send_all(client, answer);
}

FaultProxy::Policy random_upload_faults(unsigned seed, double refuse_share, double stall_share,
                                        std::chrono::milliseconds stall) {
  // The engine is shared by every copy of the policy, so copies continue one seeded sequence and
  // the draws repeat from run to run.
  auto random = std::make_shared<std::mt19937>(seed);
  return [=](const ProxiedRequest& request) {
    if (request.method != "POST" || request.path != "/api/pvs/session") return ProxyFault{};
    // With refuse 0.2 and stall 0.3: a draw of 0.1 refuses, 0.4 stalls and 0.7 passes.
    double draw = std::uniform_real_distribution<double>(0, 1)(*random);
    if (draw < refuse_share) return ProxyFault{ProxyFault::refuse, 503, {}};
    if (draw < refuse_share + stall_share) return ProxyFault{ProxyFault::stall_then_forward, 0, stall};
    return ProxyFault{};
  };
}

}  // namespace vx::test
