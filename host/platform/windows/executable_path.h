#pragma once

#include <string>

namespace vx::host {

// The full path of this process's executable (GetModuleFileNameW, any length); empty when the
// system does not say.
std::wstring this_executable_path();

}  // namespace vx::host
