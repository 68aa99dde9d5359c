// The entry point of velantrix-bridge.exe: the same command line as on Linux, with what Windows
// has so far. One statically linked executable, no runtime module (a Windows DLL cannot resolve
// symbols from the executable the way the Linux modules do).
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/app/headless_bridge.h"
#include "host/app/process_protection.h"
#include "host/cli/cli.h"
#include "host/cli/command_line.h"
#include "host/platform/windows/wide_text.h"

namespace {

// The sub-commands velantrix-bridge.exe runs: the file commands, and the ones that speak to the
// running bridge through its named pipe.
const vx::cli::ExecutableCommands& windows_commands();

// The window and every sub-command Windows does not run yet: said plainly, exit 2, as for a
// command the executable does not know.
int not_on_windows_yet(int argc, char** argv) {
  std::string available;
  for (const auto& [name, run] : windows_commands().own) available += name + ", ";
  available += "help, --headless und --version";
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--automation") {
    std::fprintf(stderr,
                 "Velantrix PVS Bridge: Das Fenster ist unter Windows noch nicht verfügbar; die Bridge läuft mit dem "
                 "Symbol im Infobereich (ohne Argument) oder ohne es (--headless).\n");
  } else {
    std::fprintf(stderr,
                 "Der Befehl \u201E%s\u201C ist unter Windows noch nicht verfügbar. Unter Windows stehen bisher zur "
                 "Verfügung: %s.\n",
                 first.c_str(), available.c_str());
  }
  return 2;
}

// A console that was opened for this process alone (a start from Explorer, the Run value or the
// Start menu) would stand on the desktop as long as the bridge runs: it goes. A console the
// bridge shares with a shell (cmd, PowerShell, a technician) stays and shows the log.
void release_own_console() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) == 1) FreeConsole();
}

// The running bridge: by default with its icon in the notification area; --headless without one
// (a service account, a scheduled task).
int run_bridge(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  // The bridge comes to hold the practice key and decrypted records.
  vx::host::protect_process_memory();
  if (argc == 1) {
    release_own_console();
    return vx::host::run_headless(true);
  }
  if (first == "--headless" && argc == 2) return vx::host::run_headless(false);
  return not_on_windows_yet(argc, argv);
}

// A sub-command that comes to hold a secret (the PIN and the key of the answer, a password, the
// practice key): the process is protected first, as the bridge is.
template <int (*run)(const vx::cli::Args&)>
int holding_secrets(const vx::cli::Args& args) {
  vx::host::protect_process_memory();
  return run(args);
}

const vx::cli::ExecutableCommands& windows_commands() {
  static const vx::cli::ExecutableCommands commands{
      {{"config", vx::cli::run_config},
       {"gdt", vx::cli::run_gdt},
       {"import", holding_secrets<vx::cli::run_import>},
       {"invoke", vx::cli::run_invoke},
       {"log", vx::cli::run_log},
       {"pair", holding_secrets<vx::cli::run_pair>},
       {"signin", holding_secrets<vx::cli::run_signin>},
       {"signout", vx::cli::run_signout},
       {"status", vx::cli::run_status},
       {"unpair", vx::cli::run_unpair},
       {"watch", vx::cli::run_watch}},
      run_bridge,
  };
  return commands;
}

// The arguments as UTF-8, from the wide command line: the narrow argv of the C runtime is in the
// ANSI code page, which has no "Ä" in some locales and nothing beyond it in any.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(vx::host::to_utf8(wide[i]));
    LocalFree(wide);
  }
  if (args.empty()) args.emplace_back("velantrix-bridge");
  return args;
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8_arguments();
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // The output is UTF-8 bytes, as on Linux: the C runtime must not turn "\n" into "\r\n", and a
  // console shows them as UTF-8 (its own code page is restored afterwards). Through a pipe or into
  // a file the bytes pass unchanged.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  DWORD mode = 0;
  const bool console =
      GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) || GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
  const UINT console_page = console ? GetConsoleOutputCP() : 0;
  if (console) SetConsoleOutputCP(CP_UTF8);

  const int code = vx::cli::run_command_line(static_cast<int>(args.size()), argv.data(), windows_commands());

  std::fflush(stdout);
  std::fflush(stderr);
  if (console && console_page != 0) SetConsoleOutputCP(console_page);
  return code;
}
