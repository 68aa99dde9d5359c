#pragma once

#include <string>
#include <string_view>

#include "core/app/log_level.h"

namespace vx::host {

// Under systemd the unit's output is the journal's stream, and systemd says which in
// JOURNAL_STREAM ("<device>:<inode>" of that stream). A line written there may start with a
// priority ("<3>" …), so `journalctl -p warning` finds the bridge's problems; everywhere else
// (a terminal, a file, a pipe) lines stay as they are.

// True when `fd` is the stream JOURNAL_STREAM names (`journal_stream`: its value, or nullptr).
bool is_journal_stream(int fd, const char* journal_stream);

// The syslog priority prefix of a log level: error "<3>", warning "<4>", success and info "<6>".
std::string_view journal_priority_prefix(core::LogLevel level);

}  // namespace vx::host
