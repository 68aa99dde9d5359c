/*
 * Gathers what the controller needs from this Linux session: the workstation profile with its home
 * directory and Wayland keyboard notice, and the HTTP limits and attachment ceiling from the
 * environment. BridgeCore builds the credential store, practice keys, HTTP client, cloud services,
 * backend client and XDG autostart, and hands them to the controller. Its initializers pass
 * credentials_ and http_ to members listed after them, so those two must be constructed first.
 */
#include "host/app/bridge_core.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/app/bridge_loops.h"
#include "core/runtime/clock.h"
#include "core/sync/attachment_limit.h"
#include "host/app/hosted_loader.h"
#include "host/paste/wayland_session.h"
#include "host/stores/credential_store.h"

namespace vx::host {

core::WorkstationProfile this_workstation() {
  std::string home;
  // HOME counts only when it is an absolute path. Otherwise the password database's entry is used,
  // and "/" when both fail.
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') home = env;
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  }
  if (home.empty()) home = "/";
  return core::WorkstationProfile{core::Workstation::linux, home, wayland_keyboard_notice().value_or("")};
}

core::HttpClientOptions bridge_http_options() {
  core::HttpClientOptions options;
  if (const char* text = std::getenv("VELANTRIX_HTTP_TIME_LIMIT"); text && *text) {
    char* end = nullptr;
    // The whole text must be a number: "90" sets both limits to 90 s. Texts such as "90s" (end
    // stops at the 's'), "0" or "7200" leave the defaults.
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

BridgeCore::BridgeCore(core::CoreRuntime& runtime, core::HostApi& host, core::StorageLike& settings, bool runLoops)
    : credentials_(make_system_credential_store()),
      keys_(*credentials_, settings),
      http_(bridge_http_options()),
      cloud_(core::loadCloudConfig(), http_, *credentials_, runtime.executor(), hosted_module_documents()),
      api_(http_),
      autostart_(XdgAutostart::of_this_session()),
      app_(runtime.executor(),
           core::AppServices{settings, keys_, cloud_.services().auth, api_, host, core::system_clock(), &autostart_},
           this_workstation(),
           runLoops ? core::makeBridgeLoops({runtime.executor(), host, api_, cloud_.services().auth,
                                             cloud_.services().documents, cloud_.services().storage, keys_, settings,
                                             core::system_clock(), attachments_, bridge_max_attachment_mb()})
                    : core::LoopUnits{}) {}

}  // namespace vx::host
