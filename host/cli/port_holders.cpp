// Who holds the loopback port: the kernel's socket tables name the listening socket and its
// owner; the processes' descriptor links name who has it open. A process of another user shows
// only as its user id (its descriptors are not readable).
#include <arpa/inet.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

#include "host/cli/diagnose_probes.h"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;

struct ListeningSocket {
  std::string address;
  std::string uid;
};

// "0100007F:3070" of /proc/net/tcp as "127.0.0.1"; the IPv6 table's addresses stay in hex.
std::string address_text(const std::string& hex, bool ipv6) {
  if (ipv6) return "[" + hex + "] (IPv6, hexadezimal)";
  unsigned long raw = std::stoul(hex, nullptr, 16);
  in_addr address{};
  address.s_addr = static_cast<in_addr_t>(raw);  // the table shows the bytes in memory order
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// The listening sockets on `port` of one table, by inode.
void listening_sockets(const char* table, bool ipv6, int port, std::map<std::string, ListeningSocket>& found) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    auto colon = local.rfind(':');
    if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
    if (std::stoi(local.substr(colon + 1), nullptr, 16) != port) continue;
    found[inode] = {address_text(local.substr(0, colon), ipv6), uid};
  }
}

std::string link_of(const fs::path& path) {
  std::error_code error;
  fs::path target = fs::read_symlink(path, error);
  return error ? std::string() : target.string();
}

std::string first_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string port_holders(int port) {
  std::map<std::string, ListeningSocket> sockets;
  listening_sockets("/proc/net/tcp", false, port, sockets);
  listening_sockets("/proc/net/tcp6", true, port, sockets);
  const std::string head = "Port " + std::to_string(port) + ": ";
  if (sockets.empty()) return head + "frei (kein Programm lauscht dort)\n";

  std::string text = head + "belegt\n";
  for (const auto& [inode, socket] : sockets) {
    text += "  Socket " + socket.address + ", Benutzer-ID " + socket.uid + "\n";
    const std::string wanted = "socket:[" + inode + "]";
    bool seen = false;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
      const std::string pid = process.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      try {
        std::error_code fd_error;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
          if (link_of(fd.path()) != wanted) continue;
          std::string exe = link_of(process.path() / "exe");
          text += "  gehalten von PID " + pid + " (" + first_line(process.path() / "comm") +
                  (exe.empty() ? "" : ", " + exe) + ")\n";
          seen = true;
          break;
        }
      } catch (const fs::filesystem_error&) {
        // The process ended while its descriptors were read.
      }
    }
    if (!seen) text += "  Prozess nicht sichtbar (gehört einem anderen Benutzer)\n";
  }
  return text;
}

}  // namespace vx::cli
