// The owner lookup of the Linux connection table, on real sockets on 127.0.0.1: through the
// kernel's socket diagnostics and through /proc/net/tcp, each on its own.
#include "host/platform/linux/linux_socket_owners.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/temp_dir.h"

namespace vx::host {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001;

// Gives the socket's bound address and port in host byte order, so a listener's kernel-chosen port
// can be read back after bind.
Ipv4Endpoint local_of(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// The port stays 0, so the kernel picks a free one. A failed bind or listen is recorded as a test
// failure, but the descriptor is still returned.
int listener_on(std::uint32_t address_value) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(address_value);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(listen(fd, 8), 0);
  return fd;
}

int connect_to(Ipv4Endpoint to) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(kLoopback);
  address.sin_port = htons(to.port);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

// A connection accepted by `listener`, as the endpoint sees it.
AcceptedConnection accept_from(int listener, int& accepted) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  // The peer address is the client's end. The local end comes from getsockname on the accepted
  // socket, which is the listener's address and port.
  accepted = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  return {local_of(accepted), {ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)}};
}

// The first flag of the table turns on the netlink socket diagnostics, the second the text table,
// and the string names the proc directory.
struct Source {
  const char* name;
  LinuxSocketTable table;
};

class LinuxSocketOwnersTest : public ::testing::TestWithParam<Source> {
 protected:
  // Each test builds its own lookup from the parameter, so state a lookup keeps, such as its
  // netlink socket, is not shared between tests.
  std::unique_ptr<SocketOwners> owners_ = linux_socket_owners(GetParam().table);
};

TEST_P(LinuxSocketOwnersTest, AConnectionOfThisProcessIsOwnedByItsUser) {
  int listener = listener_on(kLoopback);
  int client = connect_to(local_of(listener));
  int accepted = -1;
  const AcceptedConnection connection = accept_from(listener, accepted);
  EXPECT_EQ(owners_->own_account(), std::to_string(geteuid()));
  EXPECT_EQ(owners_->peer_account(connection), std::to_string(geteuid()));
  EXPECT_EQ(peer_user(*owners_, connection), PeerUser::same);
  // Asked again on the same table (the netlink socket is kept): still exact.
  EXPECT_EQ(peer_user(*owners_, connection), PeerUser::same);
  // A caller's port that no socket uses: nobody to vouch for it.
  AcceptedConnection nobody = connection;
  // Moves to the next port, with 65535 wrapping to 1 so that port 0 is never used. No socket is
  // expected on the shifted port.
  nobody.peer.port = static_cast<std::uint16_t>(nobody.peer.port == 65535 ? 1 : nobody.peer.port + 1);
  EXPECT_EQ(owners_->peer_account(nobody), std::nullopt);
  EXPECT_EQ(peer_user(*owners_, nobody), PeerUser::unknown);
  for (int fd : {accepted, client, listener}) close(fd);
}

TEST_P(LinuxSocketOwnersTest, ACallerThatClosedItsSocketHasNoOwner) {
  // The kernel keeps the closed socket for the close handshake and lists root as its owner: for
  // a bridge running as root that must not count as its own user.
  int listener = listener_on(kLoopback);
  int client = connect_to(local_of(listener));
  int accepted = -1;
  const AcceptedConnection connection = accept_from(listener, accepted);
  close(client);
  // The wait lets the close handshake run, so the lookup sees the socket in its closing state and
  // not the live one.
  std::this_thread::sleep_for(20ms);  // the FIN and its acknowledgement
  EXPECT_EQ(owners_->peer_account(connection), std::nullopt);
  EXPECT_EQ(peer_user(*owners_, connection), PeerUser::unknown);
  close(accepted);
  close(listener);
}

TEST_P(LinuxSocketOwnersTest, AConnectionOfAnotherUserIsOwnedByThatUser) {
  // setresuid to another uid needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another uid";
  int listener = listener_on(kLoopback);
  const Ipv4Endpoint target = local_of(listener);
  // The child blocks reading this pipe, which holds its connection open while the parent looks it
  // up. Closing the write end ends the child.
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    // A process of uid/gid 65534 that holds its connection until told to end.
    close(release[1]);
    // Groups and gid are dropped before the uid, because after setresuid to 65534 the process
    // could no longer change them. Exit codes 2 and 3 tell which step failed.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
      _exit(2);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    address.sin_port = htons(target.port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(3);
    char byte;
    [[maybe_unused]] auto n = read(release[0], &byte, 1);
    _exit(0);
  }
  close(release[0]);
  pollfd ready{listener, POLLIN, 0};
  // Waits up to ten seconds for the child's connection to be pending. On timeout, closing the
  // write end releases the child, so waitpid cannot block forever.
  if (poll(&ready, 1, 10000) != 1) {
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    FAIL() << "the child of uid 65534 did not connect; exit status " << status;
  }
  int accepted = -1;
  const AcceptedConnection connection = accept_from(listener, accepted);
  // The owner is the child's uid in decimal, which differs from the root-owned test process, so
  // the peer is another user.
  EXPECT_EQ(owners_->peer_account(connection), "65534");
  EXPECT_EQ(peer_user(*owners_, connection), PeerUser::other);
  close(release[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(accepted);
  close(listener);
}

TEST_P(LinuxSocketOwnersTest, NamesTheProcessThatListensOnAPort) {
  // The holder's program is expected to be the file name of this test binary.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  for (std::uint32_t address : {kLoopback, 0U}) {
    int listener = listener_on(address);
    const std::optional<PortHolder> holder = owners_->port_holder(local_of(listener).port);
    ASSERT_TRUE(holder) << address;
    EXPECT_EQ(holder->account, std::to_string(geteuid()));
    EXPECT_EQ(holder->pid, static_cast<long>(getpid()));
    EXPECT_EQ(holder->program, exe);
    EXPECT_TRUE(holder->user);
    // The port is read before close, because getsockname on a closed descriptor cannot give it
    // back.
    const std::uint16_t port = local_of(listener).port;
    close(listener);
    EXPECT_EQ(owners_->port_holder(port), std::nullopt) << "nobody listens any more";
  }
}

// The parameter's name becomes the test-name suffix, so each case runs once per table.
INSTANTIATE_TEST_SUITE_P(Sources, LinuxSocketOwnersTest,
                         ::testing::Values(Source{"sock_diag", {true, false, "/proc"}},
                                           Source{"proc_net_tcp", {false, true, "/proc"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinuxSocketOwners, WithoutAReadableTableNoOwnerIsFound) {
  // Only the text table is on, and its proc directory does not exist, so no source is readable and
  // every lookup comes back empty.
  auto owners = linux_socket_owners({false, true, "/nonexistent"});
  int listener = listener_on(kLoopback);
  int client = connect_to(local_of(listener));
  int accepted = -1;
  const AcceptedConnection connection = accept_from(listener, accepted);
  EXPECT_EQ(peer_user(*owners, connection), PeerUser::unknown);
  EXPECT_EQ(owners->port_holder(local_of(listener).port), std::nullopt);
  for (int fd : {accepted, client, listener}) close(fd);
}

TEST(LinuxSocketOwners, TheTextTableIsAskedOnlyWhileNetlinkHasNotShownThatItKnowsTcp) {
  int listener = listener_on(kLoopback);
  int client = connect_to(local_of(listener));
  int accepted = -1;
  const AcceptedConnection live = accept_from(listener, accepted);
  AcceptedConnection gone = live;
  gone.peer.port = static_cast<std::uint16_t>(live.peer.port == 65535 ? 1 : live.peer.port + 1);
  // A text table in which the gone caller still has an owner: only the fallback can name 4242.
  vx::test::TempDir proc;
  std::filesystem::create_directories(proc / "net");
  char row[200];
  std::snprintf(row, sizeof row,
                "   0: 0100007F:%04X 0100007F:%04X 01 00000000:00000000 00:00000000 00000000  4242 0 1\n",
                gone.peer.port, gone.local.port);
  vx::test::write_file(proc / "net" / "tcp", std::string("  sl  local_address rem_address   st\n") + row);
  auto owners = linux_socket_owners({true, true, proc.path().string()});
  // Netlink has not yet returned any TCP socket, so the lookup falls back to the text table and
  // finds the row.
  EXPECT_EQ(owners->peer_account(gone), "4242") << "netlink found nothing yet: maybe no TCP module";
  // Netlink finds the live connection, which shows that it knows TCP sockets.
  EXPECT_EQ(owners->peer_account(live), std::to_string(geteuid()));
  // From now on netlink's empty answer for the gone caller is final, and the text table's row is
  // no longer read.
  EXPECT_EQ(owners->peer_account(gone), std::nullopt) << "netlink knows TCP sockets: its answer stands";
  for (int fd : {accepted, client, listener}) close(fd);
}

TEST(ProcNetTcpRow, RowsOfBothTables) {
  struct Case {
    std::string line;
    std::optional<ProcNetTcpRow> row;
  };
  const Case cases[] = {
      {"  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
       std::nullopt},
      {"   3: 0100007F:3070 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000        0 48213 1 "
       "0000000000000000 20 4 30 10 -1",
       ProcNetTcpRow{{kLoopback, 0x3070}, {kLoopback, 0xD2A4}, 1, 1000, 48213}},
      {"   0: 00000000:3070 00000000:0000 0A 00000000:00000000 00:00000000 00000000    33        0 99 1 0 100 0 0 10 0",
       ProcNetTcpRow{{0, 0x3070}, {0, 0}, 10, 33, 99}},
      // A closed socket in its close handshake: no inode, owner 0.
      {"   5: 0100007F:D2A4 0100007F:3070 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0",
       ProcNetTcpRow{{kLoopback, 0xD2A4}, {kLoopback, 0x3070}, 6, 0, 0}},
      // tcp6: an IPv6 program's connection to 127.0.0.1, and a dual-stack listener on [::].
      {"   1: 0000000000000000FFFF00000100007F:C350 0000000000000000FFFF00000100007F:3070 01 00000000:00000000 "
       "00:00000000 00000000  1001        0 777 1 0 20 4 30 10 -1",
       ProcNetTcpRow{{kLoopback, 0xC350}, {kLoopback, 0x3070}, 1, 1001, 777}},
      {"   0: 00000000000000000000000000000000:3070 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1001        0 778 1 0 100 0 0 10 0",
       ProcNetTcpRow{{0, 0x3070}, {0, 0}, 10, 1001, 778}},
      // ::1 and other IPv6 addresses never stand for 127.0.0.1.
      {"   2: 00000000000000000000000001000000:3070 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000  1001        0 779 1 0 100 0 0 10 0",
       std::nullopt},
      {"   3: 0100007F:3070 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  x 0 48213", std::nullopt},
      {"   3: 0100007F 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000  1000 0 48213", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_proc_net_tcp_row(c.line), c.row) << c.line;
}

}  // namespace
}  // namespace vx::host
