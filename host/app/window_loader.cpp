#include "host/app/window_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "host/window/window_module.h"

namespace vx::host {

namespace {

// Beside the executable first (the build tree), then the installed layout
// (bin/velantrix-bridge → lib/velantrix-bridge/). VELANTRIX_WINDOW_MODULE names another file.
std::vector<std::filesystem::path> module_candidates() {
  if (const char* path = std::getenv("VELANTRIX_WINDOW_MODULE"); path && *path) return {path};
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {kWindowModuleFileName};
  auto dir = exe.parent_path();
  return {dir / kWindowModuleFileName, dir.parent_path() / "lib" / "velantrix-bridge" / kWindowModuleFileName};
}

}  // namespace

int run_desktop_from_module() {
  std::string reasons;
  for (const auto& candidate : module_candidates()) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    // RTLD_NOW: a module that does not fit this executable fails here, with a reason, instead
    // of at the first call into it.
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      reasons += std::string("\n  ") + dlerror();
      continue;
    }
    auto entry = reinterpret_cast<int (*)()>(dlsym(module, kWindowModuleEntry));
    if (!entry) {
      reasons += "\n  " + candidate.string() + ": " + kWindowModuleEntry + " fehlt";
      continue;
    }
    return entry();
  }
  std::cerr << "Velantrix PVS Bridge: Das Fenstermodul " << kWindowModuleFileName
            << " kann nicht geladen werden. Ohne Fenster starten Sie die Bridge mit --headless."
            << (reasons.empty() ? "\n  nicht gefunden" : reasons) << "\n";
  return 1;
}

}  // namespace vx::host
