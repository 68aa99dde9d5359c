#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/storage_like.h"
#include "host/app/host_state.h"
#include "host/loopback/socket_owners.h"

namespace vx::host {

inline constexpr int kLoopbackPort = 12480;

// Runs the paste sequence for the paste route; its outcome is not reported.
using LoopbackPaste = std::function<void(const std::optional<std::string>& text)>;

// Who may call the endpoint: the port it is bound to (a foreign Host header means DNS
// rebinding) and the web origins whose pages may read its answers.
struct LoopbackPeers {
  int port = kLoopbackPort;
  std::vector<std::string> allowed_origins;
};

// The request handling of the loopback endpoint, without sockets: one request (the bytes of
// the single read) and whose process sent it in, the answer bytes out.
class LoopbackEndpoint {
 public:
  LoopbackEndpoint(LastPostedText& last_posted_text, LoopbackPaste paste, LoopbackPeers peers);
  // A caller that is not of this bridge's own user (or whose user is unknown) gets 403 without
  // CORS headers, whatever it asks: nothing pasted, `last_posted_text` untouched.
  std::string answer(std::string_view request_bytes, PeerUser caller) const;

 private:
  void paste_route(const std::string& request) const;
  LastPostedText& last_posted_text_;
  LoopbackPaste paste_;
  LoopbackPeers peers_;
};

// How many bytes the request that begins with `received` has in all when it announces a body:
// the header block plus the Content-Length value. Nothing while the header block is incomplete,
// and nothing for a request without one valid Content-Length (its first read is all of it).
std::optional<std::size_t> announced_request_size(std::string_view received);

// The origins allowed besides the build setting's web-app origin, from the settings value of
// "pvs_allowedWebOrigins" (a JSON list of texts). Anything else yields no extra origin.
std::vector<std::string> parse_allowed_web_origins(std::string_view setting_value);

inline constexpr const char* kAllowedWebOriginsSetting = "pvs_allowedWebOrigins";

// The extra origins stored in the settings; read once at start.
std::vector<std::string> allowed_web_origins(const core::StorageLike& settings);

}  // namespace vx::host
