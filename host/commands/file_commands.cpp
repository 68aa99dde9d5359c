#include "host/commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset/gdt_charset.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"
#include "host/files/claimed_delete.h"
#include "host/files/regular_file.h"
#include "host/files/unique_fd.h"

namespace vx::host {

namespace {

// Outcome of a file operation: empty on success, else the system error text.
using FileError = std::string;

// A file's bytes: text for the decoders, a byte vector for read_binary_file, which hands it on
// without another copy.
template <class Bytes>
struct FileBytes {
  Bytes bytes;
  FileError error;
};

// Reads a regular file whole; anything else is refused before a byte is read (see
// open_regular_file).
template <class Bytes = std::string>
FileBytes<Bytes> read_whole_file(const std::string& path) {
  FileBytes<Bytes> result;
  OpenedRegularFile file = open_regular_file(path);
  if (!file.error.empty()) {
    result.error = std::move(file.error);
    return result;
  }
  const UniqueFd& fd = file.fd;
  const struct stat& st = file.status;
  std::size_t capacity = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 8192;
  Bytes& bytes = result.bytes;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.error = system_error_text(errno);
      result.bytes.clear();
      return result;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return result;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 0777 reduced by the umask. Succeeds when the directory exists at the end, even if
// another process created some of it meanwhile.
int create_directory_chain(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  int err = errno;
  if (err != ENOENT) return is_directory(dir) ? 0 : err;
  std::filesystem::path parent = dir.parent_path();
  if (parent == dir) return err;
  if (int parent_err = create_directory_chain(parent); parent_err != 0) return parent_err;
  if (::mkdir(dir.c_str(), 0777) == 0) return 0;
  err = errno;
  return is_directory(dir) ? 0 : err;
}

CommandResult read_gdt_file(const CommandArgs& args) {
  FileBytes file = read_whole_file(args.text("path"));
  if (!file.error.empty()) return CommandResult::failure(file.error);
  return CommandResult::success(decode_gdt_text(args.text("encoding"), file.bytes));
}

CommandResult write_gdt_file(const CommandArgs& args) {
  const std::string& path = args.text("path");
  std::string bytes = encode_gdt_text(args.text("encoding"), args.text("content"));
  // A failure here shows as the failure of creating the file.
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty() && !is_directory(parent.string())) create_directory_chain(parent);
  if (FileError e = write_file_atomically(path, bytes); !e.empty()) return CommandResult::failure(e);
  return CommandResult::success();
}

CommandResult delete_gdt_file(const CommandArgs& args) {
  // unlink never removes a directory; it fails with the system's error instead.
  if (::unlink(args.text("path").c_str()) != 0) return CommandResult::failure(system_error_text(errno));
  return CommandResult::success();
}

CommandResult ensure_directory(const CommandArgs& args) {
  std::string dir = resolve_gdt_directory(args.text("path"));
  struct stat st {};
  if (!dir.empty() && ::stat(dir.c_str(), &st) == 0) return CommandResult::success();
  if (int err = create_directory_chain(dir); err != 0) return CommandResult::failure(system_error_text(err));
  return CommandResult::success();
}

// A byte string (JSON binary): CommandSurface::dispatch shows it as the array of numbers the
// page expects, the core takes the bytes themselves.
CommandResult read_binary_file(const CommandArgs& args) {
  auto file = read_whole_file<std::vector<std::uint8_t>>(args.text("path"));
  if (!file.error.empty()) return CommandResult::failure(file.error);
  return CommandResult::success(Json::binary(std::move(file.bytes)));
}

// What the core needs to tell whether a file changed: null when nothing exists at the path
// (symbolic links followed, as the watcher's existence test does).
CommandResult file_status(const CommandArgs& args) {
  struct stat st {};
  if (::stat(args.text("path").c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return CommandResult::success(nullptr);
    return CommandResult::failure(system_error_text(errno));
  }
  Json status = Json::object();
  status["size"] = static_cast<std::uint64_t>(st.st_size);
  status["modifiedNs"] = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status["inode"] = static_cast<std::uint64_t>(st.st_ino);
  status["device"] = static_cast<std::uint64_t>(st.st_dev);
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
