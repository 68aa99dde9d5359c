/*
 * Keeps the last export's codes under one store key as a JSON list. Reading is lenient and a
 * failed write is tolerated.
 */
#include "core/app/exported_codes_store.h"

#include <nlohmann/json.hpp>

#include "core/runtime/diagnostics.h"

namespace vx::core {

std::vector<std::string> loadLastExportedCodes(const StorageLike& store) {
  std::vector<std::string> codes;
  auto stored = store.getItem(kLastExportedCodesKey);
  if (!stored) return codes;
  // Parsing without exceptions yields a discarded value on bad text, which fails is_array and so
  // gives an empty list.
  nlohmann::json list = nlohmann::json::parse(*stored, nullptr, false);
  if (!list.is_array()) return codes;
  for (const auto& code : list)
    if (code.is_string()) codes.push_back(code.get<std::string>());
  return codes;
}

void storeLastExportedCodes(StorageLike& store, const std::vector<std::string>& codes) {
  try {
    // Invalid UTF-8 in a code is replaced during dump rather than throwing.
    store.setItem(kLastExportedCodesKey, nlohmann::json(codes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  } catch (const StorageError& e) {
    diagnostic(std::string("last exported codes not stored: ") + e.what());
  }
}

}  // namespace vx::core
