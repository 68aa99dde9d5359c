/*
 * Serves loopback TCP connections one at a time on a background thread. Each request is read up to
 * its headers plus its Content-Length body and recorded under a mutex for requests(). It then goes
 * to the responder; an answer is sent and the connection closed, while nullopt keeps the socket
 * open, unanswered, until destruction. The destructor sets stop_, which the polls inside serve
 * check every 50 ms, and joins the thread before closing any socket.
 */
#include "tests/support/canned_http_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

namespace vx::test {

CannedServer::CannedServer(Responder respond, std::chrono::milliseconds byte_interval)
    : respond_(std::move(respond)), byte_interval_(byte_interval) {
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname reads back.
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
    close(fd_);
    throw std::runtime_error("listen");
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, once fd_ and port_ are set.
  thread_ = std::thread([this] { serve(); });
}

CannedServer::~CannedServer() {
  stop_ = true;
  thread_.join();
  for (int fd : held_) close(fd);
  close(fd_);
}

std::vector<std::string> CannedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool CannedServer::wait_readable(int fd) {
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

void CannedServer::serve() {
  while (wait_readable(fd_)) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buf[4096];
    size_t header_end = std::string::npos, wanted = 0;
    while (wait_readable(client)) {
      ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos && (header_end = request.find("\r\n\r\n")) != std::string::npos) {
        auto cl = request.find("Content-Length: ");
        // Only a Content-Length before the blank line counts. Example: header end at 100 and
        // length 20 give wanted 124, that is 100 plus 4 separator bytes plus 20.
        wanted =
            header_end + 4 + (cl != std::string::npos && cl < header_end ? std::stoul(request.substr(cl + 16)) : 0);
      }
      if (header_end != std::string::npos && request.size() >= wanted) break;
    }
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    auto answer = respond_(request);
    if (!answer) {
      held_.push_back(client);  // accepted, read, never answered
      continue;
    }
    // A client that gives up early (a refused size, a time limit) must not end the test by SIGPIPE.
    // Trickling, the head goes at once and the body byte by byte: libcurl counts body bytes only.
    const bool trickle = byte_interval_.count() > 0;
    std::size_t head = answer->find("\r\n\r\n");
    head = head == std::string::npos ? answer->size() : head + 4;
    for (std::size_t done = 0; done < answer->size() && !stop_;) {
      // Without trickle the rest goes in one send, looping only on partial sends. With trickle the
      // head goes first, then one byte per send.
      std::size_t step = !trickle ? answer->size() - done : done < head ? head - done : 1;
      ssize_t n = send(client, answer->data() + done, step, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
      if (trickle) std::this_thread::sleep_for(byte_interval_);
    }
    close(client);
  }
}

std::string http_response(const std::string& status_line, const std::string& body, const std::string& type) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace vx::test
