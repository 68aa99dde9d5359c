#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vx::cli {

// The facts a support bundle (`velantrix-bridge diagnose`) holds about this machine, each as a
// short German text for the technician. None of them reads a secret: the keyring is asked only
// whether it is there and unlocked, other processes only for their name and program file.

// The bridge's version and those of the libraries it runs with (OpenSSL, libcurl, GLib,
// libsecret, ICU), as reported at run time where the library can say so.
std::string library_versions();

// Who listens on 127.0.0.1:`port` (TCP, IPv4 and IPv6): from /proc/net/tcp{,6} the socket and its
// owner's user id, from /proc/*/fd the processes holding it, where this user may see them.
std::string port_holders(int port);

// The inotify limits of the kernel (/proc/sys/fs/inotify/*).
std::string inotify_limits();

// The kind of desktop session: XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY.
std::string session_type();

// Whether the Secret Service answers on the session bus and whether its default collection is
// locked (its "Locked" property, read over D-Bus; no secret is asked for). At most a few seconds.
std::string keyring_state();

// Whether the practice backend answers: one GET of a known endpoint of `base` with a short time
// limit, and what came back (status, time) or why nothing did.
std::string backend_reachability(const std::string& base);

// The browser policy files that may allow or forbid the web app's access to the local network
// (Chromium, Google Chrome, Firefox), those that exist.
std::vector<std::filesystem::path> browser_policy_files();

// The last `count` lines of a text file (all of them when it has fewer).
std::string last_lines(const std::filesystem::path& file, std::size_t count);

}  // namespace vx::cli
