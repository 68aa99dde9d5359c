/*
 * Builds the Windows workstation profile, taking the home directory from USERPROFILE and leaving
 * it empty when that variable is unset or empty.
 */
#include "host/app/workstation.h"

#include <windows.h>

#include <cstdlib>

#include "host/platform/windows/wide_text.h"

namespace vx::host {

core::WorkstationProfile this_workstation() {
  std::string home;
  if (const wchar_t* profile = _wgetenv(L"USERPROFILE"); profile && *profile) home = to_utf8(profile);
  return core::WorkstationProfile{core::Workstation::windows, home, ""};
}

}  // namespace vx::host
