/*
 * Describes this Linux workstation: its home directory and any Wayland keyboard notice.
 */
#include "host/app/workstation.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "host/paste/wayland_session.h"

namespace vx::host {

core::WorkstationProfile this_workstation() {
  std::string home;
  // HOME counts only if absolute; otherwise the password entry is used, then "/".
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') home = env;
  if (home.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) home = entry->pw_dir;
  }
  if (home.empty()) home = "/";
  return core::WorkstationProfile{core::Workstation::linux, home, wayland_keyboard_notice().value_or("")};
}

}  // namespace vx::host
