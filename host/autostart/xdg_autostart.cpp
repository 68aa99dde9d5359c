#include "host/autostart/xdg_autostart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/commands/system_error.h"
#include "host/files/atomic_write.h"

namespace vx::host {

namespace {

namespace fs = std::filesystem;

std::string environment_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value && *value == '/' ? std::string(value) : fallback;
}

// Whether the desktop would start an entry: not when its [Desktop Entry] group says Hidden=true
// or X-GNOME-Autostart-enabled=false. An entry that cannot be read starts nothing either.
bool entry_starts(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return false;
  bool in_main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string text) {
      auto first = text.find_first_not_of(" \t");
      auto last = text.find_last_not_of(" \t");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

// An Exec value that starts exactly `program`: quoted where it holds a reserved character, with
// the escapes of the quoting rule and then those of a desktop-entry string.
std::string exec_value(const std::string& program) {
  bool plain = program.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  std::string quoted;
  if (plain) {
    quoted = program;
  } else {
    quoted = "\"";
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  }
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += "\\\\";
    else if (c == '%') value += "%%";
    else value += c;
  }
  return value;
}

std::string user_entry_text(bool starts, const std::string& command) {
  std::ostringstream text;
  text << "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=Velantrix PVS Bridge\n"
          "Comment=Öffnet die Velantrix PVS Bridge bei der Anmeldung\n"
       << "Exec=" << exec_value(command) << "\n"
       << "Icon=velantrix-bridge\n"
          "Terminal=false\n";
  if (starts)
    text << "X-GNOME-Autostart-enabled=true\n";
  else
    text << "Hidden=true\n";
  return text.str();
}

std::string with_path(const std::string& error, const fs::path& path) { return error + " (" + path.string() + ")"; }

}  // namespace

XdgAutostart::Places XdgAutostart::of_this_session() {
  Places places;
  std::string home = environment_or("HOME", "/");
  places.userDir = fs::path(environment_or("XDG_CONFIG_HOME", (fs::path(home) / ".config").string())) / "autostart";
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::istringstream list(dirs && *dirs ? dirs : "/etc/xdg");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty() && dir.front() == '/') places.machineDirs.push_back(fs::path(dir) / "autostart");
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  places.command = error ? std::string("velantrix-bridge") : exe.string();
  return places;
}

std::optional<fs::path> XdgAutostart::machine_entry() const {
  for (const auto& dir : places_.machineDirs) {
    std::error_code error;
    if (fs::exists(dir / kAutostartEntryName, error)) return dir / kAutostartEntryName;
  }
  return std::nullopt;
}

bool XdgAutostart::enabled() const {
  fs::path user_entry = places_.userDir / kAutostartEntryName;
  std::error_code error;
  if (fs::exists(user_entry, error)) return entry_starts(user_entry);
  auto machine = machine_entry();
  return machine && entry_starts(*machine);
}

std::optional<std::string> XdgAutostart::setEnabled(bool on) {
  fs::path user_entry = places_.userDir / kAutostartEntryName;
  auto machine = machine_entry();
  // Without an entry of the user's own, the machine's entry (or its absence) decides: where that
  // already does what is asked, the user's entry would only get in its way.
  const bool without_user_entry = machine ? on == entry_starts(*machine) : !on;
  if (without_user_entry) {
    if (::unlink(user_entry.c_str()) != 0 && errno != ENOENT) return with_path(system_error_text(errno), user_entry);
    return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(places_.userDir, error);
  if (error) return with_path(system_error_text(error.value()), places_.userDir);
  AtomicWriteOptions options;
  options.sync_directory = true;  // the choice survives a power cut, not only the bytes
  std::string failure = write_file_atomically(user_entry.string(), user_entry_text(on, places_.command), options);
  if (!failure.empty()) return with_path(failure, user_entry);
  return std::nullopt;
}

}  // namespace vx::host
