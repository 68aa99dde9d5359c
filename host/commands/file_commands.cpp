#include "host/commands/file_commands.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset/gdt_charset.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/claimed_delete.h"
#include "host/files/file_system.h"

namespace vx::host {

namespace {

CommandResult read_gdt_file(const CommandArgs& args) {
  std::string bytes;
  if (int error = read_regular_file(args.text("path"), bytes); error != 0)
    return CommandResult::failure(system_error_text(error));
  return CommandResult::success(decode_gdt_text(args.text("encoding"), bytes));
}

CommandResult write_gdt_file(const CommandArgs& args) {
  const std::string& path = args.text("path");
  std::string bytes = encode_gdt_text(args.text("encoding"), args.text("content"));
  // A failure here shows as the failure of creating the file.
  const std::string parent = split_path(path).directory;
  if (!parent.empty() && !is_directory(parent)) create_directories(parent);
  if (std::string e = write_file_atomically(path, bytes); !e.empty()) return CommandResult::failure(e);
  return CommandResult::success();
}

CommandResult delete_gdt_file(const CommandArgs& args) {
  if (int error = remove_file(args.text("path")); error != 0) return CommandResult::failure(system_error_text(error));
  return CommandResult::success();
}

CommandResult ensure_directory(const CommandArgs& args) {
  std::string dir = resolve_gdt_directory(args.text("path"));
  if (!dir.empty() && exists(dir)) return CommandResult::success();
  if (int err = create_directories(dir); err != 0) return CommandResult::failure(system_error_text(err));
  return CommandResult::success();
}

// A byte string (JSON binary): CommandSurface::dispatch shows it as the array of numbers the
// page expects, the core takes the bytes themselves without another copy.
CommandResult read_binary_file(const CommandArgs& args) {
  std::vector<std::uint8_t> bytes;
  if (int error = read_regular_file(args.text("path"), bytes); error != 0)
    return CommandResult::failure(system_error_text(error));
  return CommandResult::success(Json::binary(std::move(bytes)));
}

// What the core needs to tell whether a file changed: null when nothing exists at the path
// (symbolic links followed, as the watcher's existence test does).
CommandResult file_status(const CommandArgs& args) {
  FileIdentity identity;
  if (int error = file_identity(args.text("path"), identity); error != 0) {
    if (error == ENOENT || error == ENOTDIR) return CommandResult::success(nullptr);
    return CommandResult::failure(system_error_text(error));
  }
  Json status = Json::object();
  status["size"] = identity.size;
  status["modifiedNs"] = identity.modified_ns;
  status["inode"] = identity.inode;
  status["device"] = identity.device;
  return CommandResult::success(std::move(status));
}

// A decimal number given as text (the command table's arguments are texts).
template <class Number>
std::optional<Number> decimal(const std::string& text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// delete_gdt_file for the import: deletes the file only while it is still the file that was read
// (see delete_if_unchanged). {"deleted": true}, or {"deleted": false, "keptAt": path} when the
// name holds a newer file, which stays (at `keptAt`).
CommandResult delete_gdt_file_if_unchanged(const CommandArgs& args) {
  auto size = decimal<std::uint64_t>(args.text("size"));
  auto modified = decimal<std::int64_t>(args.text("modifiedNs"));
  auto inode = decimal<std::uint64_t>(args.text("inode"));
  auto device = decimal<std::uint64_t>(args.text("device"));
  if (!size || !modified || !inode || !device)
    return CommandResult::failure("delete_gdt_file_if_unchanged: the expected status is not a number");
  ClaimedDelete outcome = delete_if_unchanged(args.text("path"), ExpectedFile{*device, *inode, *size, *modified});
  if (outcome.outcome == ClaimedDeleteOutcome::failed) return CommandResult::failure(outcome.error);
  Json answer = Json::object();
  answer["deleted"] = outcome.outcome == ClaimedDeleteOutcome::deleted;
  if (outcome.outcome == ClaimedDeleteOutcome::kept_changed) answer["keptAt"] = outcome.kept_at;
  return CommandResult::success(std::move(answer));
}

}  // namespace

void register_file_commands(CommandSurface& surface) {
  surface.add("read_gdt_file", {{"path"}, {"encoding"}}, read_gdt_file);
  surface.add("write_gdt_file", {{"path"}, {"content"}, {"encoding"}}, write_gdt_file);
  surface.add("delete_gdt_file", {{"path"}}, delete_gdt_file);
  surface.add("ensure_directory", {{"path"}}, ensure_directory);
  surface.add("read_binary_file", {{"path"}}, read_binary_file);
}

void register_core_file_commands(CommandSurface& surface) {
  surface.add("file_status", {{"path"}}, file_status);
  surface.add("delete_gdt_file_if_unchanged", {{"path"}, {"size"}, {"modifiedNs"}, {"inode"}, {"device"}},
              delete_gdt_file_if_unchanged);
}

}  // namespace vx::host
