/*
 * Loads the window module through open_module_entry and calls its entry as a function without
 * arguments. The result is that function's exit code, or 1 with a German message when the module
 * cannot be loaded.
 */
#include "host/app/window_loader.h"

#include <dlfcn.h>

#include <iostream>
#include <string>

#include "host/app/module_loader.h"
#include "host/window/window_module.h"

namespace vx::host {

int run_desktop_from_module() {
  std::string reasons;
  // RTLD_LOCAL keeps the window module's symbols from being offered to modules opened later.
  void* entry =
      open_module_entry({kWindowModuleFileName, "VELANTRIX_WINDOW_MODULE", kWindowModuleEntry}, RTLD_LOCAL, reasons);
  if (!entry) {
    std::cerr << "Velantrix PVS Bridge: Das Fenstermodul " << kWindowModuleFileName
              << " kann nicht geladen werden. Ohne Fenster starten Sie die Bridge mit --headless."
              << (reasons.empty() ? "\n  nicht gefunden" : reasons) << "\n";
    return 1;
  }
  return reinterpret_cast<int (*)()>(entry)();
}

}  // namespace vx::host
