// Throughput and answer latency of the loopback endpoint on GET /status: `wrk` against an
// endpoint in this process, plus a plain sequential client for the latency of one answer, with
// the per-connection owner look-up and, for comparison, without it; and the cost of one look-up
// through each source of the connection table. Run through scripts/bench.sh (release build).
// Needs `wrk` on PATH.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/exec/host_loop.h"
#include "host/loopback/loopback_server.h"
#include "host/platform/linux/linux_socket_owners.h"

namespace {

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// One request on a new connection, read to the end; the time from connect to the close.
double one_exchange_us(int port) {
  // The clock starts before the socket is created, so each sample covers connect, send, the
  // server's answer and reading until the server closes.
  const auto start = std::chrono::steady_clock::now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::string request = "GET /status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  // MSG_NOSIGNAL makes a send on a connection the peer has closed return an error instead of
  // raising SIGPIPE, which would end the benchmark.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char buffer[1024];
  // The answer is thrown away. The loop ends when recv returns 0 at the server's close or a
  // negative value on error, so the sample ends there.
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  close(fd);
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Vouches for every caller without asking the system: the endpoint's path without the look-up.
class TrustEveryone final : public vx::host::SocketOwners {
 public:
  std::string own_account() const override { return "0"; }
  std::optional<std::string> peer_account(const vx::host::AcceptedConnection&) override { return "0"; }
  // No port is ever reported as held, so this source answers every question without a system
  // look-up.
  std::optional<vx::host::PortHolder> port_holder(std::uint16_t) override { return std::nullopt; }
};

double percentile(std::vector<double>& samples, double q) {
  std::sort(samples.begin(), samples.end());
  return samples[static_cast<size_t>(q * (samples.size() - 1))];
}

// Starts a second endpoint on its own port with the given owner source. It then times 5000
// sequential exchanges after 200 untimed ones. The endpoint and its loop are locals, so they go
// away when the function returns.
void sequential_latency(const char* label, std::shared_ptr<vx::host::SocketOwners> owners) {
  vx::host::LastPostedText text;
  vx::host::LoopbackOptions options;
  options.peers.port = free_port();
  options.owners = std::move(owners);
  vx::host::HostLoop loop;
  auto server = vx::host::start_loopback_server(
      loop.context(), text, [](const std::optional<std::string>&) {}, options);
  // When the port could not be bound, this label prints nothing.
  if (!server->listening()) return;
  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) one_exchange_us(options.peers.port);  // warm-up
  for (int i = 0; i < 5000; ++i) samples.push_back(one_exchange_us(options.peers.port));
  std::printf("sequential GET /status %s, %zu answers: p50 %.1f us, p90 %.1f us, p99 %.1f us\n", label, samples.size(),
              percentile(samples, 0.5), percentile(samples, 0.9), percentile(samples, 0.99));
}

// One look-up of a live connection's caller, through one source of the table.
void lookup_cost(const char* label, vx::host::LinuxSocketTable table) {
  auto owners = vx::host::linux_socket_owners(table);
  // Builds a real accepted connection on loopback: a listener on a kernel-chosen port, a client
  // connected to it, and the accepted socket. This gives the look-up a live entry in the
  // connection table.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 1);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  int client = socket(AF_INET, SOCK_STREAM, 0);
  connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  sockaddr_in peer{};
  length = sizeof peer;
  int accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
  const vx::host::AcceptedConnection connection{{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)},
                                                {ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)}};
  std::vector<double> samples;
  bool found = true;
  for (int i = 0; i < 5000; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // After the first failed look-up, && skips every later call. The remaining samples then time
    // nothing, and the line shows NOT FOUND.
    found = found && owners->peer_account(connection).has_value();
    samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("owner look-up through %s%s: p50 %.1f us, p99 %.1f us\n", label, found ? "" : " (NOT FOUND)",
              percentile(samples, 0.5), percentile(samples, 0.99));
  close(accepted);
  close(client);
  close(listener);
}

// Runs wrk with one thread for five seconds at the given connection count. Its stdout and stderr
// (through 2>&1) are copied line by line to this program's stdout.
void run_wrk(int port, int connections) {
  const std::string command = "wrk -t1 -c" + std::to_string(connections) + " -d5s --latency http://127.0.0.1:" +
                              std::to_string(port) + "/status 2>&1";
  std::printf("-- %s\n", command.c_str());
  // Flushing puts the command line out before the five-second run begins.
  std::fflush(stdout);
  if (FILE* wrk = popen(command.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, wrk)) std::fputs(line, stdout);
    // pclose returns the shell's status. It is non-zero when wrk fails and also when the shell
    // cannot find it (exit 127).
    if (pclose(wrk) != 0) std::printf("wrk failed (is it installed?)\n");
  }
}

}  // namespace

int main() {
  vx::host::LastPostedText text;
  // options.owners keeps whatever LoopbackOptions gives by default, so this endpoint measures the
  // default owner source.
  vx::host::LoopbackOptions options;
  options.peers.port = free_port();
  vx::host::HostLoop loop;
  auto server = vx::host::start_loopback_server(loop.context(), text, [](const std::optional<std::string>&) {}, options);
  if (!server->listening()) {
    std::printf("cannot bind 127.0.0.1:%d\n", options.peers.port);
    return 1;
  }

  std::vector<double> samples;
  for (int i = 0; i < 200; ++i) one_exchange_us(options.peers.port);  // warm-up
  for (int i = 0; i < 5000; ++i) samples.push_back(one_exchange_us(options.peers.port));
  std::sort(samples.begin(), samples.end());
  // Uses the same index rule as percentile on the already sorted samples. samples.back() is the
  // largest.
  auto at = [&](double q) { return samples[static_cast<size_t>(q * (samples.size() - 1))]; };
  std::printf("sequential GET /status, %zu answers: p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us\n",
              samples.size(), at(0.5), at(0.9), at(0.99), samples.back());

  // wrk runs against the same endpoint that served the sequential run: first one connection, then
  // eight.
  run_wrk(options.peers.port, 1);
  run_wrk(options.peers.port, 8);

  // The two sources differ only in which of the first two flags is set. Both name /proc.
  lookup_cost("sock_diag", {true, false, "/proc"});
  lookup_cost("/proc/net/tcp", {false, true, "/proc"});
  // Repeats the sequential measurement on fresh endpoints, with the system's owner source and then
  // with TrustEveryone, so the difference is the look-up's cost per answer.
  sequential_latency("with the owner look-up", vx::host::system_socket_owners());
  sequential_latency("without it", std::make_shared<TrustEveryone>());
  return 0;
}
