// The entry point of the runtime module (libvelantrix-runtime.so). The bridge's runtime — the
// core with its network clients, the keyring, the control channel, the loopback endpoint and
// the hotkey — lives in this module, so the executable's own sub-commands (invoke, watch) start
// without mapping libcurl, libsecret, gRPC or X11. It carries the whole host and core, so once
// the executable hands over, only the module's code runs.
#include "host/app/runtime_module.h"

#include <algorithm>
#include <map>
#include <string>

#include "host/app/headless_bridge.h"
#include "host/app/process_protection.h"
#include "host/app/window_loader.h"
#include "host/cli/cli.h"

extern "C" __attribute__((visibility("default"))) int vx_runtime_main(int argc, char** argv) {
  // Every mode here can come to hold a secret: the bridge and `import` the practice key,
  // `signin` the password, `pair` the PIN and the key of the answer.
  vx::host::protect_process_memory();
  vx::cli::Args rest(argv + std::min(argc, 2), argv + argc);
  std::string first = argc > 1 ? argv[1] : "";

  const std::map<std::string, int (*)(const vx::cli::Args&)> subcommands = {
      {"config", vx::cli::run_config}, {"api", vx::cli::run_api},           {"gdt", vx::cli::run_gdt},
      {"pair", vx::cli::run_pair},     {"unpair", vx::cli::run_unpair},     {"status", vx::cli::run_status},
      {"log", vx::cli::run_log},       {"signin", vx::cli::run_signin},     {"signout", vx::cli::run_signout},
      {"import", vx::cli::run_import}, {"diagnose", vx::cli::run_diagnose},
  };
  if (auto it = subcommands.find(first); it != subcommands.end()) return it->second(rest);

  // WebKitWebDriver starts the application with --automation.
  if (first.empty() || first == "--automation") return vx::host::run_desktop_from_module();
  if (first == "--headless") return vx::host::run_headless();
  return vx::cli::usage_error("Unbekannter Aufruf: " + first + " (siehe velantrix-bridge --help)");
}
