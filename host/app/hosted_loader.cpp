/*
 * Returns a factory that, on each call, looks up the hosted module's entry and calls it to build a
 * DocumentStore. When the entry cannot be found, it prints the reasons and returns nullptr.
 */
#include "host/app/hosted_loader.h"

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "host/app/module_loader.h"
#include "host/hosted/hosted_module.h"

namespace vx::host {

core::DocumentStoreFactory bridge_document_store(core::HttpClient&) {
  return [](const core::CloudConfig& config, core::IdTokenProvider& tokens,
            asio::any_io_executor core) -> std::unique_ptr<core::DocumentStore> {
    std::string reasons;
    void* entry =
        open_module_entry({kHostedModuleFileName, "VELANTRIX_HOSTED_MODULE", kHostedModuleEntry}, RTLD_LOCAL, reasons);
    if (!entry) {
      // Empty reasons mean no candidate file existed, so a fixed "not found" line is printed
      // instead.
      std::cerr << "Velantrix PVS Bridge: " << core::kDocumentClientMissingText
                << (reasons.empty() ? "\n  nicht gefunden" : reasons) << "\n";
      return nullptr;
    }
    // The address is cast to the declared type of vx_hosted_document_store, so the module must
    // export exactly that signature.
    auto make = reinterpret_cast<decltype(&vx_hosted_document_store)>(entry);
    // The module's raw pointer is taken into unique_ptr ownership; a null pointer gives an empty
    // one.
    return std::unique_ptr<core::DocumentStore>(make(config, tokens, core));
  };
}

}  // namespace vx::host
