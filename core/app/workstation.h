#pragma once

#include <string>

namespace vx::core {

// The kind of workstation the bridge runs on. It chooses the built-in setting defaults and the
// `platform` the pairing request names.
enum class Workstation { linux, macos, windows };

// What the controller needs to know about the machine it runs on.
struct WorkstationProfile {
  Workstation kind = Workstation::linux;
  // The operator's home directory, in which the Linux directory defaults lie.
  std::string homeDirectory;
  // What the operator must know about the keyboard path of this session (the hotkey and the
  // paste keystroke reach only some programs, say); empty when nothing. Logged once at start as
  // a warning and carried by the status.
  std::string keyboardNotice;
};

// `platform` of the pairing request: "macos" on macOS, otherwise "windows" (the values the
// practice backend knows; a Linux workstation pairs as "windows").
inline const char* pairingPlatform(Workstation kind) { return kind == Workstation::macos ? "macos" : "windows"; }

}  // namespace vx::core
