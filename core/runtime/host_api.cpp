/*
 * Turns each host command into an awaitable: call hands the command and its JSON arguments to the
 * HostPort and posts the reply onto the core executor, where the suspended coroutine resumes. The
 * typed methods build an argument object, with "path" wherever a path is taken, then await call
 * and check the reply's shape. A host error becomes a failure carrying the host's text unchanged,
 * and a reply of the wrong shape becomes a failure naming the command. call_void serves the
 * commands whose success carries no value.
 */
#include "core/runtime/host_api.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>

namespace vx::core {

namespace {

// Built outside the coroutines: GCC 12 mis-compiles braced JSON initialisers inside them.
nlohmann::json path_args(std::string path) {
  nlohmann::json args = nlohmann::json::object();
  args["path"] = std::move(path);
  return args;
}

}  // namespace

HostApi::HostApi(HostPort& port, asio::any_io_executor core) : port_(port), core_(core), events_(core) {}

asio::awaitable<HostReply> HostApi::call(std::string command, nlohmann::json args) {
  // The initiation lambda captures these copies rather than this.
  HostPort* port = &port_;
  asio::any_io_executor core = core_;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HostReply)>(
      [port, core](auto handler, std::string command, nlohmann::json args) {
        // The host's reply handler must be copyable; the coroutine's completion handler is not.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        // The host may answer on any thread, so the reply handler does not resume the coroutine
        // itself.
        port->call(std::move(command), std::move(args), [shared, core](HostReply reply) {
          // Posting to core makes the coroutine resume on the core thread, whichever thread the
          // host answered from.
          asio::post(core, [shared, reply = std::move(reply)]() mutable { (*shared)(std::move(reply)); });
        });
      },
      asio::use_awaitable, std::move(command), std::move(args));
}

asio::awaitable<HostResult<void>> HostApi::call_void(std::string command, nlohmann::json args) {
  HostReply reply = co_await call(std::move(command), std::move(args));
  // Any value in a successful reply is dropped; only ok and the error text count.
  co_return reply.ok ? HostResult<void>::success() : HostResult<void>::failure(std::move(reply.error));
}

asio::awaitable<HostResult<std::string>> HostApi::read_gdt_file(std::string path, std::string encoding) {
  nlohmann::json args = path_args(std::move(path));
  args["encoding"] = std::move(encoding);
  HostReply reply = co_await call("read_gdt_file", std::move(args));
  if (!reply.ok) co_return HostResult<std::string>::failure(std::move(reply.error));
  // A successful reply must carry a string; null or a number, for example, yields this failure
  // instead.
  if (!reply.value.is_string()) co_return HostResult<std::string>::failure("read_gdt_file: unexpected result");
  co_return HostResult<std::string>::success(reply.value.get<std::string>());
}

asio::awaitable<HostResult<void>> HostApi::write_gdt_file(std::string path, std::string content,
                                                          std::string encoding) {
  nlohmann::json args = path_args(std::move(path));
  args["content"] = std::move(content);
  args["encoding"] = std::move(encoding);
  // Not a coroutine: the arguments are built when the method is called, and the caller awaits
  // call_void's awaitable.
  return call_void("write_gdt_file", std::move(args));
}

asio::awaitable<HostResult<void>> HostApi::delete_gdt_file(std::string path) {
  return call_void("delete_gdt_file", path_args(std::move(path)));
}

asio::awaitable<HostResult<void>> HostApi::ensure_directory(std::string path) {
  return call_void("ensure_directory", path_args(std::move(path)));
}

asio::awaitable<HostResult<std::vector<std::uint8_t>>> HostApi::read_binary_file(std::string path) {
  using Result = HostResult<std::vector<std::uint8_t>>;
  HostReply reply = co_await call("read_binary_file", path_args(std::move(path)));
  if (!reply.ok) co_return Result::failure(std::move(reply.error));
  // The host hands the bytes over as they are; an array of numbers is the page's form.
  if (reply.value.is_binary())
    co_return Result::success(std::move(static_cast<std::vector<std::uint8_t>&>(reply.value.get_binary())));
  // Any value other than binary or an array, including null, fails.
  if (!reply.value.is_array()) co_return Result::failure("read_binary_file: unexpected result");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(reply.value.size());
  for (const auto& b : reply.value) {
    // Every element must be an integer from 0 to 255. In [72, 256], for example, the 256 fails the
    // whole read; a float such as 3.0 fails too. No partial bytes are returned.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
      co_return Result::failure("read_binary_file: unexpected result");
    bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  co_return Result::success(std::move(bytes));
}

asio::awaitable<HostResult<void>> HostApi::start_directory_watcher(std::string path) {
  return call_void("start_directory_watcher", path_args(std::move(path)));
}

asio::awaitable<HostResult<std::optional<FileStatus>>> HostApi::file_status(std::string path) {
  using Result = HostResult<std::optional<FileStatus>>;
  HostReply reply = co_await call("file_status", path_args(std::move(path)));
  if (!reply.ok) co_return Result::failure(std::move(reply.error));
  // Null means nothing is at the path, which is a success with no status rather than a failure.
  if (reply.value.is_null()) co_return Result::success(std::nullopt);
  // Gives a member only when it is present and an integer. It is used before the object check,
  // because find on a non-object yields end().
  auto number = [&reply](const char* key) -> std::optional<nlohmann::json> {
    auto it = reply.value.find(key);
    if (it == reply.value.end() || !it->is_number_integer()) return std::nullopt;
    return *it;
  };
  auto size = number("size"), modified = number("modifiedNs"), inode = number("inode"), device = number("device");
  if (!reply.value.is_object() || !size || !modified || !inode || !device)
    co_return Result::failure("file_status: unexpected result");
  // Reached only when the reply is an object and all four members are integers.
  co_return Result::success(FileStatus{size->get<std::uint64_t>(), modified->get<std::int64_t>(),
                                       inode->get<std::uint64_t>(), device->get<std::uint64_t>()});
}

namespace {

// The command table's arguments are texts: the numbers go as decimal texts.
nlohmann::json expected_status_args(std::string path, const FileStatus& expected) {
  nlohmann::json args = path_args(std::move(path));
  // Decimal texts; a size of 1024 goes as "1024", and a negative modifiedNs keeps its minus sign.
  args["size"] = std::to_string(expected.size);
  args["modifiedNs"] = std::to_string(expected.modifiedNs);
  args["inode"] = std::to_string(expected.inode);
  args["device"] = std::to_string(expected.device);
  return args;
}

}  // namespace

asio::awaitable<HostResult<bool>> HostApi::delete_gdt_file_if_unchanged(std::string path, FileStatus expected) {
  HostReply reply = co_await call("delete_gdt_file_if_unchanged", expected_status_args(std::move(path), expected));
  if (!reply.ok) co_return HostResult<bool>::failure(std::move(reply.error));
  // find is used only on an object; any other value maps to end() and so to the failure below.
  auto deleted = reply.value.is_object() ? reply.value.find("deleted") : reply.value.end();
  if (!reply.value.is_object() || deleted == reply.value.end() || !deleted->is_boolean())
    co_return HostResult<bool>::failure("delete_gdt_file_if_unchanged: unexpected result");
  co_return HostResult<bool>::success(deleted->get<bool>());
}

asio::awaitable<HostResult<void>> HostApi::simulate_paste(std::optional<std::string> text) {
  nlohmann::json args = nlohmann::json::object();
  // Without text, the arguments stay an empty object with no "text" key.
  if (text) args["text"] = std::move(*text);
  return call_void("simulate_paste", std::move(args));
}

}  // namespace vx::core
