#include "host/files/claimed_delete.h"

#include <cerrno>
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

// A free name beside `name` for the n-th try: "STEM-N.EXT" ("PVSVELA.GDT" → "PVSVELA-1.GDT").
std::string alternative_name(const std::string& name, int n) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
  return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

// Gives a claimed file its name back, or a free name beside it when the name is taken. The path
// it is now under, or empty with `error` set.
std::string put_back(const std::string& claimed, const std::string& dir, const std::string& name, int& error) {
  std::string target = join_path(dir, name);
  error = rename_no_replace(claimed, target);
  for (int n = 1; error == EEXIST && n <= 1000; ++n) {
    target = join_path(dir, alternative_name(name, n));
    error = rename_no_replace(claimed, target);
  }
  return error == 0 ? target : std::string();
}

ClaimedDelete failed(int error_number) {
  return ClaimedDelete{ClaimedDeleteOutcome::failed, system_error_text(error_number), {}};
}

// For a name that leaves no room for the private name: compared right before the removal. A
// newer file renamed onto the name between the two calls would be deleted; PVS names are short.
ClaimedDelete compare_then_delete(const std::string& path, const ExpectedFile& expected) {
  FileIdentity now;
  if (int error = file_identity(path, now); error != 0) return failed(error);
  if (!(now == expected)) return ClaimedDelete{ClaimedDeleteOutcome::kept_changed, {}, path};
  if (int error = remove_file(path); error != 0) return failed(error);
  return ClaimedDelete{ClaimedDeleteOutcome::deleted, {}, {}};
}

}  // namespace

ClaimedDelete delete_if_unchanged(const std::string& path, const ExpectedFile& expected) {
  const PathParts parts = split_path(path);
  const std::string& dir = parts.directory;
  const std::string& name = parts.name;
  if (name.empty() || name == "." || name == ".." || name.size() > kLongestClaimableName)
    return compare_then_delete(path, expected);

  // The claim: from here on the PVS cannot reach this file by its name, and a record it writes
  // under the name meanwhile is a file of its own.
  std::string claimed;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    claimed = join_path(dir, claim_name_for(name));
    error = rename_no_replace(path, claimed);
  }
  if (error != 0) return failed(error);

  FileIdentity now;
  const int look_error = file_identity(claimed, now);
  const bool looked = look_error == 0;
  if (looked && now == expected) {
    const int remove_error = remove_file(claimed);
    if (remove_error == 0) return ClaimedDelete{ClaimedDeleteOutcome::deleted, {}, {}};
    int ignored = 0;
    put_back(claimed, dir, name, ignored);
    return failed(remove_error);
  }
  // Not the file that was read (or it cannot be looked at): it goes back, nothing is deleted.
  std::string kept_at = put_back(claimed, dir, name, error);
  if (kept_at.empty()) return failed(error);  // stays claimed; the next start puts it back
  if (!looked) return failed(look_error);
  return ClaimedDelete{ClaimedDeleteOutcome::kept_changed, {}, kept_at};
}

std::vector<std::string> restore_claimed_files(const std::string& directory) {
  std::vector<std::string> restored;
  std::vector<std::pair<std::string, std::string>> found;  // claimed entry, original name
  for (const std::string& entry : directory_entries(directory).value_or(std::vector<std::string>{})) {
    std::string original = claimed_original_name(entry);
    if (!original.empty()) found.emplace_back(entry, std::move(original));
  }

  for (const auto& [entry, original] : found) {
    const std::string claimed = join_path(directory, entry);
    FileIdentity claimed_id, original_id;
    // A put-back through a hard link that was cut short: the name already holds this very file.
    if (entry_identity(claimed, claimed_id) == 0 && entry_identity(join_path(directory, original), original_id) == 0 &&
        claimed_id.device == original_id.device && claimed_id.inode == original_id.inode) {
      remove_file(claimed);
      continue;
    }
    int error = 0;
    std::string now = put_back(claimed, directory, original, error);
    if (!now.empty()) restored.push_back(std::move(now));
  }
  return restored;
}

}  // namespace vx::host
