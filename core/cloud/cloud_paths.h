#pragma once

#include <string>
#include <string_view>

// Where the bridge's documents live in the hosted store: under practices/{practiceId}.
namespace vx::core {

inline constexpr const char* kSessionsCollection = "pvsSessions";
inline constexpr const char* kBridgeStatusCollection = "bridgeStatus";

// practices/{practiceId}/{collection}
std::string practiceCollectionPath(std::string_view practiceId, std::string_view collection);
// practices/{practiceId}/{collection}/{id}
std::string practiceDocumentPath(std::string_view practiceId, std::string_view collection, std::string_view id);

// Whether a text can name one document or collection segment: not empty, no "/", not "." or
// "..". Anything else would address another place of the store.
bool isDocumentId(std::string_view id);

}  // namespace vx::core
