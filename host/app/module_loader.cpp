#include "host/app/module_loader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace vx::host {

namespace {

std::vector<std::filesystem::path> module_candidates(const ModuleFile& module) {
  if (const char* path = std::getenv(module.override_variable); path && *path) return {path};
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {module.file_name};
  auto dir = exe.parent_path();
  return {dir / module.file_name, dir.parent_path() / "lib" / "velantrix-bridge" / module.file_name};
}

}  // namespace

void* open_module_entry(const ModuleFile& module, int flags, std::string& reasons) {
  for (const auto& candidate : module_candidates(module)) {
    std::error_code error;
    if (!std::filesystem::exists(candidate, error)) continue;
    // RTLD_NOW: a module that does not fit this executable fails here, with a reason, instead
    // of at the first call into it.
    void* handle = dlopen(candidate.c_str(), RTLD_NOW | flags);
    if (!handle) {
      reasons += std::string("\n  ") + dlerror();
      continue;
    }
    if (void* entry = dlsym(handle, module.entry)) return entry;
    reasons += "\n  " + candidate.string() + ": " + module.entry + " fehlt";
  }
  return nullptr;
}

}  // namespace vx::host
