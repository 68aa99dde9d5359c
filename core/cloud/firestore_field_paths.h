#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

// How the document writes name fields: the same for the gRPC and the REST client.
namespace vx::core {

// A field name as one segment of a field path: plain names stay as they are, any other name is
// quoted in back-ticks with "`" and "\" escaped.
std::string fieldPathSegment(std::string_view name);

// The field paths a merge-write names: every leaf of `object` (maps are followed into, an empty
// map is a leaf), as a merge of the web client does.
std::vector<std::string> mergeFieldPaths(const nlohmann::ordered_json& object);

// The field paths an update names: the top-level keys of `object`, each as one segment.
std::vector<std::string> updateFieldPaths(const nlohmann::ordered_json& object);

// True for a slash-separated document path: an even number of non-empty segments.
bool isDocumentPath(const std::string& path);

}  // namespace vx::core
