// Who owns a TCP socket on Windows: the connection table names the process that holds it
// (GetExtendedTcpTable with owner PIDs), the process's token names its account (a SID).
#include <iphlpapi.h>
#include <sddl.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <memory>
#include <vector>

#include "host/loopback/socket_owners.h"
#include "host/platform/windows/wide_text.h"

namespace vx::host {

namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The IPv4 rows of the connection table with their processes; nothing when it cannot be read.
std::optional<std::vector<MIB_TCPROW_OWNER_PID>> tcp_table() {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  // The table may grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                             TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR && !buffer.empty()) {
      const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
      return std::vector<MIB_TCPROW_OWNER_PID>(table->table, table->table + table->dwNumEntries);
    }
    if (result != ERROR_INSUFFICIENT_BUFFER && !(result == NO_ERROR && buffer.empty())) return std::nullopt;
    buffer.resize(size + 16 * sizeof(MIB_TCPROW_OWNER_PID));
    size = static_cast<DWORD>(buffer.size());
  }
  return std::nullopt;
}

Ipv4Endpoint local_of(const MIB_TCPROW_OWNER_PID& row) {
  return {ntohl(row.dwLocalAddr), ntohs(static_cast<u_short>(row.dwLocalPort))};
}

Ipv4Endpoint remote_of(const MIB_TCPROW_OWNER_PID& row) {
  return {ntohl(row.dwRemoteAddr), ntohs(static_cast<u_short>(row.dwRemotePort))};
}

// The SID of a token's user as text ("S-1-5-21-…").
std::optional<std::string> token_account(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::nullopt;
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid, &text)) return std::nullopt;
  std::string account = to_utf8(text);
  LocalFree(text);
  return account;
}

Handle open_process(DWORD pid) { return Handle(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)); }

// The account a process runs under; nothing when this user may not look at it.
std::optional<std::string> process_account(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  Handle owned(token);
  return token_account(token);
}

std::optional<std::string> account_name(const std::string& account) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(to_wide(account).c_str(), &sid)) return std::nullopt;
  wchar_t name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  const bool found = LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use);
  LocalFree(sid);
  if (!found) return std::nullopt;
  return to_utf8(name);
}

std::optional<std::string> program_name(HANDLE process) {
  wchar_t path[MAX_PATH * 4];
  DWORD size = static_cast<DWORD>(std::size(path));
  if (!QueryFullProcessImageNameW(process, 0, path, &size)) return std::nullopt;
  std::wstring_view full(path, size);
  const size_t slash = full.find_last_of(L"\\/");
  return to_utf8(slash == std::wstring_view::npos ? full : full.substr(slash + 1));
}

class WindowsSocketOwners final : public SocketOwners {
 public:
  WindowsSocketOwners() {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      Handle owned(token);
      own_ = token_account(token).value_or("");
    }
  }

  // Never equal to a peer's account when this process cannot name its own.
  std::string own_account() const override { return own_.empty() ? std::string("?") : own_; }

  std::optional<std::string> peer_account(const AcceptedConnection& connection) override {
    // The caller's socket: its local end is our peer, its remote end is us.
    const auto rows = tcp_table();
    if (!rows) return std::nullopt;
    for (const MIB_TCPROW_OWNER_PID& row : *rows) {
      if (local_of(row) != connection.peer || remote_of(row) != connection.local) continue;
      // PID 0 is the system's idle process: nobody holds the socket any more (or the table does
      // not name its holders), so nobody is vouched for.
      if (row.dwOwningPid == 0) return std::nullopt;
      Handle process = open_process(row.dwOwningPid);
      if (!process) return std::nullopt;
      return process_account(process.get());
    }
    return std::nullopt;
  }

  std::optional<PortHolder> port_holder(std::uint16_t port) override {
    const auto rows = tcp_table();
    if (!rows) return std::nullopt;
    for (const MIB_TCPROW_OWNER_PID& row : *rows) {
      const Ipv4Endpoint local = local_of(row);
      if (row.dwState != MIB_TCP_STATE_LISTEN || local.port != port ||
          (local.address != INADDR_LOOPBACK && local.address != INADDR_ANY))
        continue;
      // The table names the process; its account only when this user may open it.
      Handle process = row.dwOwningPid == 0 ? Handle() : open_process(row.dwOwningPid);
      std::optional<std::string> account = process ? process_account(process.get()) : std::nullopt;
      if (!account) return std::nullopt;
      PortHolder holder;
      holder.account = *account;
      holder.user = account_name(*account);
      holder.pid = static_cast<long>(row.dwOwningPid);
      holder.program = program_name(process.get());
      return holder;
    }
    return std::nullopt;
  }

 private:
  std::string own_;
};

}  // namespace

std::unique_ptr<SocketOwners> system_socket_owners() { return std::make_unique<WindowsSocketOwners>(); }

std::string socket_table_unreadable_text() {
  return "die Verbindungstabelle des Systems nennt keine Prozess-IDs oder der Prozess ist nicht lesbar";
}

}  // namespace vx::host
