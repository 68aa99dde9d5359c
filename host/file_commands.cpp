/*
 * Registers five file commands, each with the argument names it takes; all share one handler that
 * answers with a failure result whatever the arguments.
 */
#include "host/file_commands.h"

namespace vx::host {

void register_file_commands(CommandSurface& surface) {
  auto pending = [](const CommandArgs&) { return CommandResult::failure("noch nicht verfügbar"); };
  surface.add("read_gdt_file", {{"path"}, {"encoding"}}, pending);
  surface.add("write_gdt_file", {{"path"}, {"content"}, {"encoding"}}, pending);
  surface.add("delete_gdt_file", {{"path"}}, pending);
  surface.add("ensure_directory", {{"path"}}, pending);
  surface.add("read_binary_file", {{"path"}}, pending);
}

}  // namespace vx::host
