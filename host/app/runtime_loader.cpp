#include "host/app/runtime_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/app/module_loader.h"
#include "host/app/runtime_module.h"

namespace vx::host {

namespace {

// The window is the mode without arguments or with --automation.
bool opens_window(int argc, char** argv) { return argc < 2 || std::strcmp(argv[1], "--automation") == 0; }

}  // namespace

int run_from_runtime_module(int argc, char** argv) {
  // libcurl brings GnuTLS along only for its LDAP and RTMP back-ends, which the bridge never uses
  // (it reaches http and https URLs only, over OpenSSL); GnuTLS's initialisation at load time
  // would still read the p11-kit configuration and keep about 0.7 MB of pages resident in every
  // headless bridge. Without the window (whose web engine may want GnuTLS) it is skipped, and the
  // variable is gone again before any child process could inherit it.
  const bool skip_gnutls_init = !opens_window(argc, argv) && !std::getenv("GNUTLS_NO_IMPLICIT_INIT");
  if (skip_gnutls_init) setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 1);
  std::string reasons;
  // RTLD_GLOBAL: the window module, which the runtime opens, resolves the runtime's symbols.
  void* entry =
      open_module_entry({kRuntimeModuleFileName, kRuntimeModuleVariable, kRuntimeModuleEntry}, RTLD_GLOBAL, reasons);
  if (skip_gnutls_init) unsetenv("GNUTLS_NO_IMPLICIT_INIT");
  if (!entry) {
    std::fprintf(stderr,
                 "Velantrix PVS Bridge: Das Laufzeitmodul %s kann nicht geladen werden; die Bridge kann so nicht "
                 "starten. Bitte installieren Sie velantrix-bridge neu.%s\n",
                 kRuntimeModuleFileName, reasons.empty() ? "\n  nicht gefunden" : reasons.c_str());
    return 1;
  }
  return reinterpret_cast<int (*)(int, char**)>(entry)(argc, argv);
}

}  // namespace vx::host
