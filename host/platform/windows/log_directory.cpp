#include <shlobj.h>
#include <windows.h>

#include <cstdlib>

#include "host/logfiles/log_files.h"

namespace vx::host {

// Local, not roaming: a day's log belongs to this workstation and must not travel with the
// profile.
std::filesystem::path log_directory() {
  std::filesystem::path base;
  wchar_t* local = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &local)))
    base = std::filesystem::path(local);
  CoTaskMemFree(local);
  if (base.empty())
    if (const wchar_t* env = _wgetenv(L"LOCALAPPDATA"); env && *env) base = std::filesystem::path(env);
  if (base.empty()) base = std::filesystem::path(L".");
  return base / L"Velantrix" / L"PVS Bridge" / L"logs";
}

}  // namespace vx::host
