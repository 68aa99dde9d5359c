#include "host/app/bridge_core.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/runtime/clock.h"
#include "host/stores/credential_store.h"

namespace vx::host {

core::WorkstationProfile this_workstation() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') home = env;
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  }
  if (home.empty()) home = "/";
  return core::WorkstationProfile{core::Workstation::linux, home};
}

BridgeCore::BridgeCore(core::CoreRuntime& runtime, core::HostApi& host, core::StorageLike& settings,
                       core::LoopUnits loops)
    : credentials_(make_system_credential_store()),
      keys_(*credentials_, settings),
      auth_(runtime.executor()),
      api_(http_),
      app_(runtime.executor(), core::AppServices{settings, keys_, auth_, api_, host, core::system_clock()},
           this_workstation(), std::move(loops)) {}

}  // namespace vx::host
