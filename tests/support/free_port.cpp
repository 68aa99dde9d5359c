#include "tests/support/free_port.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace vx::test {

// Bound and closed at once through Asio, which both systems have.
int free_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

}  // namespace vx::test
