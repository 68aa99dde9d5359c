#pragma once

#include <string>

namespace vx::host {

// A module of this program that is opened with dlopen: its file name, the environment variable
// that names another file instead, and the one symbol looked up in it.
struct ModuleFile {
  const char* file_name;
  const char* override_variable;
  const char* entry;
};

// Opens the module beside the executable (build tree) or in ../lib/velantrix-bridge/ (installed
// layout), or the file the override variable names, with RTLD_NOW and `flags`, and returns the
// address of its entry. nullptr when no candidate can be opened or lacks the entry; `reasons`
// then holds one indented line per failed candidate (empty: none was found).
void* open_module_entry(const ModuleFile& module, int flags, std::string& reasons);

}  // namespace vx::host
