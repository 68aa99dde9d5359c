/*
 * Chooses the directory for the instance lock and the control socket: the runtime directory when
 * it is an absolute, existing directory, else the settings directory, created private first.
 */
#include "host/control/control_paths.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "host/files/private_directory.h"
#include "host/stores/settings_store.h"

namespace vx::host {

std::filesystem::path control_directory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative or empty XDG_RUNTIME_DIR is ignored; the error_code form keeps is_directory from
  // throwing.
  if (runtime && runtime[0] == '/') {
    std::error_code error;
    if (std::filesystem::is_directory(runtime, error)) return runtime;
  }
  std::filesystem::path directory = settings_directory();
  create_private_directory(directory);  // a failure shows when the lock or the socket is made there
  return directory;
}

std::filesystem::path control_socket_path() { return control_directory() / "velantrix-bridge.sock"; }

std::filesystem::path instance_lock_path() { return control_directory() / "velantrix-bridge.lock"; }

}  // namespace vx::host
