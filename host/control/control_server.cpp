// The control channel's part that is the same on every system: the queue of a connection and the
// answering of its requests. The sockets and pipes are in host/platform/<system>/control_server.cpp.
#include "host/control/control_server.h"

#include "core/runtime/diagnostics.h"
#include "host/control/control_request_reader.h"

namespace vx::host {

namespace {

nlohmann::ordered_json refusal(const std::string& error) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  answer["ok"] = false;
  answer["error"] = error;
  return answer;
}

}  // namespace

// ---- connection

bool ControlConnection::send(const nlohmann::ordered_json& line) {
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (outgoing_.size() >= kMaxQueuedLines) {
      closed_ = true;  // the serving thread notices at its next turn and ends the connection
    } else {
      outgoing_.push_back(std::move(text));
    }
  }
  wake();
  return true;
}

void ControlConnection::on_close(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      on_close_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

bool ControlConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool ControlConnection::take_outgoing(std::string& out) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  while (!outgoing_.empty()) {
    out += outgoing_.front();
    outgoing_.pop_front();
  }
  return true;
}

void ControlConnection::close_now() {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    outgoing_.clear();
    callbacks.swap(on_close_);
  }
  release_channel();
  for (auto& callback : callbacks) callback();
}

// ---- requests

void ControlServer::serve_requests(const std::shared_ptr<ControlConnection>& connection,
                                   std::vector<ControlRequestReader::Item> items) {
  for (auto& item : items) {
    if (!item.request) {
      connection->send(refusal(item.refusal));
      continue;
    }
    try {
      handler_(*item.request, connection);
    } catch (const std::exception& e) {
      core::diagnostic(std::string("control channel: ") + e.what());
      connection->send(refusal("Die Anfrage konnte nicht bearbeitet werden."));
    }
  }
}

}  // namespace vx::host
