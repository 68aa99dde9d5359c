#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "core/app/bridge_info.h"
#include "host/app/runtime_loader.h"
#include "host/cli/cli.h"

namespace {

constexpr const char* kHelp =
    "Velantrix PVS Bridge " VX_BRIDGE_VERSION
    "\n"
    "\n"
    "Usage:\n"
    "  velantrix-bridge                      start the desktop application\n"
    "  velantrix-bridge --headless           run the bridge without a window\n"
    "  velantrix-bridge invoke COMMAND JSON  run one host command, print its JSON result\n"
    "  velantrix-bridge watch DIR            print every GDT file the watcher reports in DIR\n"
    "  velantrix-bridge config get KEY       print one stored setting\n"
    "  velantrix-bridge config set KEY VALUE store one setting (through the running bridge for\n"
    "                                        gdtInDir, gdtOutDir, gdtEncoding, senderId, receiverId)\n"
    "  velantrix-bridge pair PIN             pair with the practice of a one-time PIN\n"
    "  velantrix-bridge unpair               undo the pairing\n"
    "  velantrix-bridge status [--json]      state of the running bridge\n"
    "  velantrix-bridge log [-f]             its activity log (-f: follow new lines)\n"
    "  velantrix-bridge signin EMAIL         sign in (the password is read from the terminal\n"
    "                                        or from stdin, never from the command line)\n"
    "  velantrix-bridge signout              sign out\n"
    "  velantrix-bridge import FILE          import one GDT file now with the stored pairing and\n"
    "                                        settings (through the running bridge when there is\n"
    "                                        one), print its log lines and result\n"
    "  velantrix-bridge api METHOD ENDPOINT [JSON]\n"
    "                                        one practice backend call (GET, POST or PATCH),\n"
    "                                        prints {\"ok\":…,\"status\":…,\"data\":…}\n"
    "  velantrix-bridge gdt show FILE [--encoding LABEL]\n"
    "                                        print the patient a 6301 record yields, as JSON\n"
    "                                        (default LABEL: IBM850)\n"
    "  velantrix-bridge gdt record ARGS.json print the 6310 record text for the given patient,\n"
    "                                        senderId, receiverId, treatment, deviceCode,\n"
    "                                        encoding and version\n"
    "  velantrix-bridge --version            print the version\n";

}  // namespace

namespace vx::cli {

int usage_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 2;
}

}  // namespace vx::cli

int main(int argc, char** argv) {
  vx::cli::Args rest(argv + std::min(argc, 2), argv + argc);
  std::string first = argc > 1 ? argv[1] : "";

  // The sub-commands the executable runs itself: they need the command table alone, so they
  // start without opening the runtime module and the network, keyring and X11 libraries it maps.
  const std::map<std::string, int (*)(const vx::cli::Args&)> subcommands = {
      {"invoke", vx::cli::run_invoke},
      {"watch", vx::cli::run_watch},
  };
  if (auto it = subcommands.find(first); it != subcommands.end()) return it->second(rest);

  if (first == "--help" || first == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("%s\n", vx::core::kBridgeVersion);
    return 0;
  }
  // Everything else — the window, --headless and the other sub-commands — runs in the runtime
  // module, which also answers an unknown call.
  return vx::host::run_from_runtime_module(argc, argv);
}
