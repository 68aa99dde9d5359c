#include "host/commands/file_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/charset/gdt_charset.h"
#include "host/commands/gdt_paths.h"
#include "host/commands/system_error.h"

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

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports close's own error (a delayed write error on some file systems).
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

template <class Bytes = std::string>
FileBytes<Bytes> read_whole_file(const std::string& path) {
  FileBytes<Bytes> result;
  int raw;
  do raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (raw < 0 && errno == EINTR);
  if (raw < 0) {
    result.error = system_error_text(errno);
    return result;
  }
  Fd fd(raw);
  struct stat st {};
  std::size_t capacity = 8192;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) capacity = static_cast<std::size_t>(st.st_size) + 1;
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

// Writes all bytes; a signal interrupting a write repeats it, a partial write continues.
FileError write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_error_text(errno);
    }
    if (n == 0) return kWriteZeroText;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A hidden name next to the target that no watcher of GDT files picks up: ".NAME.RANDOM.part".
std::string temporary_name_for(const std::string& file_name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int i = 0; i < 8; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  // Stay within NAME_MAX even for a target whose own name is already near it.
  std::string stem = file_name.substr(0, 200);
  return "." + stem + "." + suffix + ".part";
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

}  // namespace

// The file appears whole or not at all: bytes go to a temporary file in the target's directory,
// which is flushed to disk and then renamed onto the target. A PVS polling the directory never
// sees half a record, and a failed write leaves any earlier file untouched.
std::string write_file_atomically(const std::string& path, std::string_view bytes) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  std::string file_name = target.filename().string();
  if (file_name.empty() || file_name == "." || file_name == "..") {
    // Nothing to rename onto: let the plain open report what is wrong with the path.
    int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (raw < 0) return system_error_text(errno);
    Fd fd(raw);
    if (FileError e = write_all(fd.get(), bytes); !e.empty()) return e;
    return fd.close() == 0 ? FileError{} : system_error_text(errno);
  }

  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = (dir / temporary_name_for(file_name)).string();
    // O_EXCL with 0666: the kernel applies the umask (and any default ACL) exactly as for the
    // target itself.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return system_error_text(errno);
  }
  if (raw < 0) return system_error_text(EEXIST);
  Fd fd(raw);
  auto fail = [&](FileError error) {
    ::unlink(temp.c_str());
    return error;
  };

  // Replacing a file keeps the permissions it had, as truncating it in place would.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd.get(), existing.st_mode & 07777);

  if (FileError e = write_all(fd.get(), bytes); !e.empty()) return fail(e);
  // File systems without fsync (EINVAL) still get the rename.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return fail(system_error_text(errno));
  if (fd.close() != 0) return fail(system_error_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

void register_file_commands(CommandSurface& surface) {
  surface.add("read_gdt_file", {{"path"}, {"encoding"}}, read_gdt_file);
  surface.add("write_gdt_file", {{"path"}, {"content"}, {"encoding"}}, write_gdt_file);
  surface.add("delete_gdt_file", {{"path"}}, delete_gdt_file);
  surface.add("ensure_directory", {{"path"}}, ensure_directory);
  surface.add("read_binary_file", {{"path"}}, read_binary_file);
}

void register_core_file_commands(CommandSurface& surface) { surface.add("file_status", {{"path"}}, file_status); }

}  // namespace vx::host
