#include "host/files/claimed_delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "host/commands/system_error.h"

namespace vx::host {

namespace {

constexpr std::string_view kClaimSuffix = ".claimed";
constexpr std::size_t kRandomLength = 8;
// ".NAME.RANDOM.claimed" must stay within NAME_MAX (255 bytes).
constexpr std::size_t kLongestClaimableName = 255 - 1 - 1 - kRandomLength - kClaimSuffix.size();

std::string claim_name_for(const std::string& file_name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (std::size_t i = 0; i < kRandomLength; ++i) suffix += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return "." + file_name + "." + suffix + std::string(kClaimSuffix);
}

// The name a claimed file had, or empty when `entry` is no claimed file.
std::string claimed_original_name(std::string_view entry) {
  if (entry.size() <= 1 + 1 + kRandomLength + kClaimSuffix.size() || entry.front() != '.' ||
      !entry.ends_with(kClaimSuffix))
    return {};
  std::string_view middle = entry.substr(1, entry.size() - 1 - kClaimSuffix.size());
  std::string_view random = middle.substr(middle.size() - kRandomLength);
  for (char c : random)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  if (middle[middle.size() - kRandomLength - 1] != '.') return {};
  return std::string(middle.substr(0, middle.size() - kRandomLength - 1));
}

// Renames without ever replacing what is at `to`: 0, or the error number (EEXIST when taken).
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag (some network ones): a hard link refuses a taken name as well.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return 0;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return errno;
  // Neither flag nor hard links: look, then rename. Only such file systems keep this short window.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// A free name beside `name` for the n-th try: "STEM-N.EXT" ("PVSVELA.GDT" → "PVSVELA-1.GDT").
std::string alternative_name(const std::string& name, int n) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// Gives a claimed file its name back, or a free name beside it when the name is taken. The path
// it is now under, or empty with `error` set.
std::string put_back(const std::string& claimed, const std::filesystem::path& dir, const std::string& name,
                     int& error) {
  std::string target = (dir / name).string();
  error = rename_no_replace(claimed, target);
  for (int n = 1; error == EEXIST && n <= 1000; ++n) {
    target = (dir / alternative_name(name, n)).string();
    error = rename_no_replace(claimed, target);
  }
  return error == 0 ? target : std::string();
}

bool same_file(const struct stat& st, const ExpectedFile& expected) {
  return static_cast<std::uint64_t>(st.st_dev) == expected.device &&
         static_cast<std::uint64_t>(st.st_ino) == expected.inode &&
         static_cast<std::uint64_t>(st.st_size) == expected.size &&
         static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == expected.modified_ns;
}

ClaimedDelete failed(int error_number) {
  return ClaimedDelete{ClaimedDeleteOutcome::failed, system_error_text(error_number), {}};
}

// For a name that leaves no room for the private name: compared right before the unlink. A newer
// file renamed onto the name between the two calls would be deleted; PVS names are short.
ClaimedDelete compare_then_delete(const std::string& path, const ExpectedFile& expected) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return failed(errno);
  if (!same_file(st, expected)) return ClaimedDelete{ClaimedDeleteOutcome::kept_changed, {}, path};
  if (::unlink(path.c_str()) != 0) return failed(errno);
  return ClaimedDelete{ClaimedDeleteOutcome::deleted, {}, {}};
}

}  // namespace

ClaimedDelete delete_if_unchanged(const std::string& path, const ExpectedFile& expected) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == ".." || name.size() > kLongestClaimableName)
    return compare_then_delete(path, expected);

  // The claim: from here on the PVS cannot reach this file by its name, and a record it writes
  // under the name meanwhile is a file of its own.
  std::string claimed;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    claimed = (dir / claim_name_for(name)).string();
    error = rename_no_replace(path, claimed);
  }
  if (error != 0) return failed(error);

  struct stat st {};
  const bool looked = ::stat(claimed.c_str(), &st) == 0;
  const int look_error = errno;
  if (looked && same_file(st, expected)) {
    if (::unlink(claimed.c_str()) == 0) return ClaimedDelete{ClaimedDeleteOutcome::deleted, {}, {}};
    const int unlink_error = errno;
    int ignored = 0;
    put_back(claimed, dir, name, ignored);
    return failed(unlink_error);
  }
  // Not the file that was read (or it cannot be looked at): it goes back, nothing is deleted.
  std::string kept_at = put_back(claimed, dir, name, error);
  if (kept_at.empty()) return failed(error);  // stays claimed; the next start puts it back
  if (!looked) return failed(look_error);
  return ClaimedDelete{ClaimedDeleteOutcome::kept_changed, {}, kept_at};
}

std::vector<std::string> restore_claimed_files(const std::string& directory) {
  std::vector<std::string> restored;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return restored;
  std::vector<std::pair<std::string, std::string>> found;  // claimed entry, original name
  while (const dirent* entry = ::readdir(listing)) {
    std::string original = claimed_original_name(entry->d_name);
    if (!original.empty()) found.emplace_back(entry->d_name, std::move(original));
  }
  ::closedir(listing);

  const std::filesystem::path dir(directory);
  for (const auto& [entry, original] : found) {
    const std::string claimed = (dir / entry).string();
    struct stat claimed_st {
    }, original_st{};
    // A put-back through a hard link that was cut short: the name already holds this very file.
    if (::lstat(claimed.c_str(), &claimed_st) == 0 && ::lstat((dir / original).c_str(), &original_st) == 0 &&
        claimed_st.st_dev == original_st.st_dev && claimed_st.st_ino == original_st.st_ino) {
      ::unlink(claimed.c_str());
      continue;
    }
    int error = 0;
    std::string now = put_back(claimed, dir, original, error);
    if (!now.empty()) restored.push_back(std::move(now));
  }
  return restored;
}

}  // namespace vx::host
