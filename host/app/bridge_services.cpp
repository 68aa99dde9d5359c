/*
 * Builds BridgeServices: the system credential store, practice keys over the given settings store,
 * and the HTTP client with the environment's limits. It adds cloud services with the bridge's
 * document store, the backend client and the system autostart entry, all handed to the controller
 * as its services. The loops are made only when runLoops is set; otherwise the controller gets
 * empty LoopUnits.
 */
#include "host/app/bridge_services.h"

#include <cstdlib>

#include "core/app/bridge_loops.h"
#include "core/runtime/clock.h"
#include "core/sync/attachment_limit.h"
#include "host/app/hosted_loader.h"
#include "host/autostart/system_autostart.h"
#include "host/stores/credential_store.h"

namespace vx::host {

core::HttpClientOptions bridge_http_options() {
  core::HttpClientOptions options;
  if (const char* text = std::getenv("VELANTRIX_HTTP_TIME_LIMIT"); text && *text) {
    char* end = nullptr;
    // strtol must consume the whole text, so "5" sets both limits to 5 s while "5m" leaves them at
    // their defaults.
    long seconds = std::strtol(text, &end, 10);
    if (*end == '\0' && seconds >= 1 && seconds <= 3600) {
      options.low_speed_time = std::chrono::seconds(seconds);
      options.time_limit = std::chrono::seconds(seconds);
    }
  }
  return options;
}

std::uint64_t bridge_max_attachment_mb() {
  return core::maxAttachmentMbFrom(std::getenv("VELANTRIX_MAX_ATTACHMENT_MB"));
}

BridgeServices::BridgeServices(core::CoreRuntime& runtime, core::Ports host, core::StorageLike& settings,
                               bool runLoops)
    : credentials_(make_system_credential_store()),
      keys_(*credentials_, settings),
      http_(bridge_http_options()),
      cloud_(core::loadCloudConfig(), http_, *credentials_, runtime.executor(), bridge_document_store(http_)),
      api_(http_),
      autostart_(make_system_autostart()),
      app_(runtime.executor(),
           core::AppServices{settings, keys_, cloud_.services().auth, api_, host, core::system_clock(),
                             autostart_.get()},
           this_workstation(),
           runLoops ? core::makeBridgeLoops({runtime.executor(), host, api_, cloud_.services().auth,
                                             cloud_.services().documents, cloud_.services().storage, keys_, settings,
                                             core::system_clock(), attachments_, bridge_max_attachment_mb()})
                    : core::LoopUnits{}) {}

}  // namespace vx::host
