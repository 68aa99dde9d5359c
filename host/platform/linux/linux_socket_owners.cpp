#include "host/platform/linux/linux_socket_owners.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace vx::host {

namespace {

constexpr int kTcpListen = 10;
constexpr int kAnswerWaitMs = 500;  // the kernel answers within the request; this only guards a stuck socket

// One socket as the table lists it.
struct SocketRow {
  Ipv4Endpoint local;
  int state = 0;
  unsigned long uid = 0;
  unsigned long inode = 0;
};

// NETLINK_SOCK_DIAG: inet_diag requests for TCP sockets. The socket is opened on first use and
// kept for the next connections.
class SockDiag {
 public:
  ~SockDiag() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The rows the kernel reports for `request` (none when it knows no such socket); nothing when
  // it could not be asked.
  std::optional<std::vector<SocketRow>> query(inet_diag_req_v2 request, bool dump) {
    if (fd_ < 0) fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return std::nullopt;
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    message.header.nlmsg_seq = ++sequence_;
    message.request = request;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
      return reset();

    std::vector<SocketRow> rows;
    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, kAnswerWaitMs) <= 0) return reset();
      ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return reset();
      auto length = static_cast<unsigned int>(received);
      for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
           header = NLMSG_NEXT(header, length)) {
        // An answer left over from an earlier request that timed out.
        if (header->nlmsg_seq != sequence_) continue;
        if (header->nlmsg_type == NLMSG_DONE) return rows;
        if (header->nlmsg_type == NLMSG_ERROR) {
          const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
          if (error->error == -ENOENT) return rows;
          return std::nullopt;
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;
        const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        SocketRow row;
        row.state = socket->idiag_state;
        row.uid = socket->idiag_uid;
        row.inode = socket->idiag_inode;
        row.local.port = ntohs(socket->id.idiag_sport);
        if (socket->idiag_family == AF_INET) {
          row.local.address = ntohl(socket->id.idiag_src[0]);
        } else if (socket->id.idiag_src[0] == 0 && socket->id.idiag_src[1] == 0 &&
                   (socket->id.idiag_src[2] == 0 || socket->id.idiag_src[2] == htonl(0xFFFF))) {
          // [::] or ::ffff:a.b.c.d; other IPv6 addresses never stand for 127.0.0.1.
          if (socket->id.idiag_src[2] == 0 && socket->id.idiag_src[3] != 0) continue;
          row.local.address = ntohl(socket->id.idiag_src[3]);
        } else {
          continue;
        }
        rows.push_back(row);
        if (!dump) return rows;
      }
    }
  }

 private:
  // A socket that failed once is opened afresh next time.
  std::nullopt_t reset() {
    ::close(fd_);
    fd_ = -1;
    return std::nullopt;
  }

  int fd_ = -1;
  __u32 sequence_ = 0;
};

std::optional<unsigned long> hex_number(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<unsigned long> decimal_number(std::string_view text) {
  unsigned long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "0100007F:3070" (tcp) or 32 hex digits and a port (tcp6); the kernel prints each 32-bit word
// of the address as it lies in memory, so the bytes of a word come out reversed.
std::optional<Ipv4Endpoint> parse_endpoint(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view address = text.substr(0, colon);
  const auto port = hex_number(text.substr(colon + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  auto word = [&](size_t index) -> std::optional<std::uint32_t> {
    auto value = hex_number(address.substr(index * 8, 8));
    if (!value) return std::nullopt;
    return ntohl(static_cast<std::uint32_t>(*value));  // memory order → the address as a number
  };
  Ipv4Endpoint endpoint;
  endpoint.port = static_cast<std::uint16_t>(*port);
  if (address.size() == 8) {
    auto value = word(0);
    if (!value) return std::nullopt;
    endpoint.address = *value;
    return endpoint;
  }
  if (address.size() != 32) return std::nullopt;
  std::uint32_t words[4];
  for (size_t i = 0; i < 4; ++i) {
    auto value = word(i);
    if (!value) return std::nullopt;
    words[i] = *value;
  }
  if (words[0] != 0 || words[1] != 0) return std::nullopt;
  if (words[2] == 0xFFFF) {
    endpoint.address = words[3];
    return endpoint;
  }
  if (words[2] == 0 && words[3] == 0) return endpoint;  // [::]
  return std::nullopt;
}

std::optional<std::string> user_name(unsigned long uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return std::string(found->pw_name);
}

class LinuxSocketOwners final : public SocketOwners {
 public:
  explicit LinuxSocketOwners(LinuxSocketTable table) : table_(std::move(table)) {}

  std::string own_account() const override { return std::to_string(::geteuid()); }

  std::optional<std::string> peer_account(const AcceptedConnection& connection) override {
    // The caller's socket: its local end is our peer, its remote end is us.
    std::optional<SocketRow> row;
    if (table_.sock_diag) {
      inet_diag_req_v2 request{};
      request.sdiag_family = AF_INET;
      request.sdiag_protocol = IPPROTO_TCP;
      request.idiag_states = ~0U;
      request.id.idiag_sport = htons(connection.peer.port);
      request.id.idiag_dport = htons(connection.local.port);
      request.id.idiag_src[0] = htonl(connection.peer.address);
      request.id.idiag_dst[0] = htonl(connection.local.address);
      request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
      request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
      if (auto rows = sock_diag_.query(request, false)) {
        if (!rows->empty()) {
          row = rows->front();
          sock_diag_found_tcp_ = true;
        } else if (sock_diag_found_tcp_) {
          return std::nullopt;  // it knows TCP sockets, so this one is gone
        }
      }
    }
    // Netlink that has never found a TCP socket may lack its TCP module: the text table tells
    // (slowly: the kernel walks its whole connection hash to print it).
    if (!row && table_.proc_net) {
      for (const char* file : {"/net/tcp", "/net/tcp6"}) {
        row = find_in_proc(
            file, [&](const ProcNetTcpRow& r) { return r.local == connection.peer && r.remote == connection.local; });
        if (row) break;
      }
    }
    // No inode: the program closed its socket (the kernel keeps it for the close handshake and
    // reports root as its owner then). Nobody holds it, so nobody is vouched for.
    if (!row || row->inode == 0) return std::nullopt;
    return std::to_string(row->uid);
  }

  std::optional<PortHolder> port_holder(std::uint16_t port) override {
    auto blocks = [&](const Ipv4Endpoint& local) {
      return local.port == port && (local.address == INADDR_LOOPBACK || local.address == INADDR_ANY);
    };
    std::optional<SocketRow> row;
    if (table_.sock_diag) {
      for (int family : {AF_INET, AF_INET6}) {
        inet_diag_req_v2 request{};
        request.sdiag_family = static_cast<__u8>(family);
        request.sdiag_protocol = IPPROTO_TCP;
        request.idiag_states = 1U << kTcpListen;
        auto rows = sock_diag_.query(request, true);
        if (!rows) break;
        for (const SocketRow& r : *rows) {
          if (blocks(r.local)) {
            row = r;
            break;
          }
        }
        if (row) break;
      }
    }
    if (!row && table_.proc_net) {
      for (const char* file : {"/net/tcp", "/net/tcp6"}) {
        row = find_in_proc(file, [&](const ProcNetTcpRow& r) { return r.state == kTcpListen && blocks(r.local); });
        if (row) break;
      }
    }
    if (!row) return std::nullopt;
    PortHolder holder;
    holder.account = std::to_string(row->uid);
    holder.user = user_name(row->uid);
    if (row->inode != 0) find_process(row->inode, holder);
    return holder;
  }

 private:
  template <class Match>
  std::optional<SocketRow> find_in_proc(const char* file, Match match) const {
    std::ifstream table(table_.proc_root + file);
    std::string line;
    while (std::getline(table, line)) {
      auto row = parse_proc_net_tcp_row(line);
      if (row && match(*row)) return SocketRow{row->local, row->state, row->uid, row->inode};
    }
    return std::nullopt;
  }

  // The process that has socket `inode` open, among those whose descriptors this user may see.
  void find_process(unsigned long inode, PortHolder& holder) const {
    namespace fs = std::filesystem;
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    std::error_code error;
    for (fs::directory_iterator process(table_.proc_root, error), end; !error && process != end;
         process.increment(error)) {
      const std::string name = process->path().filename().string();
      const auto pid = decimal_number(name);
      if (!pid) continue;
      std::error_code fd_error;
      for (fs::directory_iterator fd(process->path() / "fd", fd_error), fd_end; !fd_error && fd != fd_end;
           fd.increment(fd_error)) {
        std::error_code link_error;
        if (fs::read_symlink(fd->path(), link_error).string() != wanted) continue;
        holder.pid = static_cast<long>(*pid);
        // The executable's name; its short name (cut at 15 bytes) where the link is not readable.
        std::error_code exe_error;
        std::string program = fs::read_symlink(process->path() / "exe", exe_error).filename().string();
        if (exe_error || program.empty()) {
          std::ifstream comm(process->path() / "comm");
          if (!std::getline(comm, program)) program.clear();
        }
        if (!program.empty()) holder.program = program;
        return;
      }
    }
  }

  LinuxSocketTable table_;
  SockDiag sock_diag_;
  bool sock_diag_found_tcp_ = false;
};

}  // namespace

std::optional<ProcNetTcpRow> parse_proc_net_tcp_row(std::string_view line) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode …
  std::vector<std::string_view> fields;
  while (fields.size() < 10) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const size_t end = line.find_first_of(" \t");
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  }
  if (fields.size() < 10 || !fields[0].ends_with(':')) return std::nullopt;
  auto local = parse_endpoint(fields[1]);
  auto remote = parse_endpoint(fields[2]);
  auto state = hex_number(fields[3]);
  auto uid = decimal_number(fields[7]);
  auto inode = decimal_number(fields[9]);
  if (!local || !remote || !state || !uid || !inode) return std::nullopt;
  return ProcNetTcpRow{*local, *remote, static_cast<int>(*state), *uid, *inode};
}

std::unique_ptr<SocketOwners> linux_socket_owners(LinuxSocketTable table) {
  return std::make_unique<LinuxSocketOwners>(std::move(table));
}

std::unique_ptr<SocketOwners> system_socket_owners() { return linux_socket_owners(LinuxSocketTable{}); }

std::string socket_table_unreadable_text() { return "Netlink-Socket-Diagnose und /proc/net/tcp nicht lesbar"; }

}  // namespace vx::host
