#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// One HTTP request as the proxy read it.
struct ProxiedRequest {
  std::string method;
  std::string path;  // with the query
  std::string body;
};

// What the proxy does with a request.
struct ProxyFault {
  enum Kind {
    pass,                 // forwarded, the answer handed back
    refuse,               // answered `status` at once; the backend never sees it
    stall_then_forward,   // held for `stall`, then forwarded; the answer goes to a client that may be gone
    drop,                 // the connection is closed without an answer; the backend never sees it
    answer,               // answered with the bytes of `raw` as they stand; the backend never sees it
  } kind = pass;
  int status = 503;
  std::chrono::milliseconds stall{0};
  std::string raw;  // for `answer`: a whole HTTP answer (status line, headers, body)
};

// A fault-injecting HTTP proxy on a free 127.0.0.1 port in front of a backend: one request per
// connection, each decided by the policy (any thread). Counts what it did per kind, and keeps the
// bodies of requests that were stalled and then stored by the backend (2xx) — answers the client
// most likely never saw.
class FaultProxy {
 public:
  using Policy = std::function<ProxyFault(const ProxiedRequest&)>;

  FaultProxy(std::string backend_base, Policy policy);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void set_policy(Policy policy);

  // Requests per fault kind so far.
  std::map<ProxyFault::Kind, int> counts() const;
  // Bodies of stalled requests the backend took (2xx) after the stall.
  std::vector<std::string> stored_after_stall() const;
  // No request is held or forwarded now.
  bool idle() const { return busy_ == 0; }
  // Waits until no request is held or forwarded any more.
  void wait_idle(std::chrono::milliseconds deadline) const;

 private:
  void accept_loop();
  void serve(int client);

  std::string backend_host_;
  int backend_port_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> busy_{0};
  mutable std::mutex mutex_;
  Policy policy_;
  std::map<ProxyFault::Kind, int> counts_;
  std::vector<std::string> stored_after_stall_;
  std::thread acceptor_;
};

// A policy that draws each session upload (POST /api/pvs/session) at random, with a fixed seed:
// `refuse_share` answered 503, `stall_share` held for `stall`, the rest and every other request
// passed.
FaultProxy::Policy random_upload_faults(unsigned seed, double refuse_share, double stall_share,
                                        std::chrono::milliseconds stall);

}  // namespace vx::test
