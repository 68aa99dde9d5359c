// `velantrix-bridge config` on Windows. There is no control channel to a running bridge here yet,
// so the command always works as with no bridge running: it reads and writes the settings file
// (under the file's lock, so nothing another writer saves meanwhile is lost).
#include "host/cli/config_cli.h"

namespace vx::cli {

int run_config(const Args& args) {
  return run_config_command(args, [] { return BridgeRequest{}; });
}

}  // namespace vx::cli
