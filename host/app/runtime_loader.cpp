#include "host/app/runtime_loader.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "host/app/module_loader.h"
#include "host/app/runtime_module.h"

namespace vx::host {

int run_from_runtime_module(int argc, char** argv) {
  std::string reasons;
  // RTLD_GLOBAL: the window module, which the runtime opens, resolves the runtime's symbols.
  void* entry =
      open_module_entry({kRuntimeModuleFileName, kRuntimeModuleVariable, kRuntimeModuleEntry}, RTLD_GLOBAL, reasons);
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
