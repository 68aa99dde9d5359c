#include "host/app/runtime_loader.h"
#include "host/cli/cli.h"
#include "host/cli/command_line.h"

int main(int argc, char** argv) {
  // The sub-commands the executable runs itself: they need the command table alone, so they
  // start without opening the runtime module and the network, keyring and X11 libraries it maps.
  // The window, --headless and the other sub-commands run in the runtime module.
  const vx::cli::ExecutableCommands commands{
      {{"invoke", vx::cli::run_invoke}, {"watch", vx::cli::run_watch}},
      vx::host::run_from_runtime_module,
  };
  return vx::cli::run_command_line(argc, argv, commands);
}
