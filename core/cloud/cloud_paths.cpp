/*
 * Builds store paths by plain concatenation, e.g. ("p1", "pvsSessions", "s7") gives
 * "practices/p1/pvsSessions/s7"; nothing is escaped, so an id containing "/" would address another
 * place, which isDocumentId detects.
 */
#include "core/cloud/cloud_paths.h"

namespace vx::core {

std::string practiceCollectionPath(std::string_view practiceId, std::string_view collection) {
  std::string path = "practices/";
  path += practiceId;
  path += '/';
  path += collection;
  return path;
}

std::string practiceDocumentPath(std::string_view practiceId, std::string_view collection, std::string_view id) {
  std::string path = practiceCollectionPath(practiceId, collection);
  path += '/';
  path += id;
  return path;
}

bool isDocumentId(std::string_view id) {
  return !id.empty() && id.find('/') == std::string_view::npos && id != "." && id != "..";
}

}  // namespace vx::core
