/*
 * Builds the field-path texts that document writes name. fieldPathSegment quotes a single name
 * when it has to, mergeFieldPaths walks nested objects down to their leaves and joins the segments
 * with dots, updateFieldPaths names only the top-level keys, and isDocumentPath checks the shape
 * of a slash path.
 */
#include "core/cloud/firestore_field_paths.h"

#include <algorithm>

namespace vx::core {

std::string fieldPathSegment(std::string_view name) {
  // A plain segment is non-empty, does not start with a digit and holds only ASCII letters, digits
  // and underscores; "a-b" becomes `a-b` and "1x" becomes `1x`.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
  if (plain) return std::string(name);
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "`";
}

namespace {

void collectLeaves(const nlohmann::ordered_json& object, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [key, item] : object.items()) {
    std::string path = prefix.empty() ? fieldPathSegment(key) : prefix + "." + fieldPathSegment(key);
    // An empty object is kept as a leaf, so the merge still writes it as an empty map instead of
    // dropping it.
    if (item.is_object() && !item.empty())
      collectLeaves(item, path, out);
    else
      out.push_back(std::move(path));
  }
}

}  // namespace

std::vector<std::string> mergeFieldPaths(const nlohmann::ordered_json& object) {
  std::vector<std::string> paths;
  collectLeaves(object, "", paths);
  return paths;
}

std::vector<std::string> updateFieldPaths(const nlohmann::ordered_json& object) {
  std::vector<std::string> paths;
  for (const auto& [key, value] : object.items()) paths.push_back(fieldPathSegment(key));
  return paths;
}

bool isDocumentPath(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string::npos) return false;
  // An odd count of slashes means an even count of segments: "a/b" passes, while "a" and "a/b/c"
  // fail.
  return (std::count(path.begin(), path.end(), '/') + 1) % 2 == 0;
}

}  // namespace vx::core
