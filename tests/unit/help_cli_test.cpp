// The command line's help and its answers to a call it does not know: German, with the names to
// choose from, from the executable alone (no runtime module opened).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/commands/host_commands.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace vx::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The exact stderr text for the unknown name frob: German quotation marks around the name and
// every known command in a fixed order. The same text is expected however frob is asked for.
constexpr const char* kUnknownFrob =
    "Unbekannter Befehl \u201Efrob\u201C. Bekannte Befehle: pair, unpair, status, log, signin, signout, config, "
    "import, "
    "diagnose, invoke, watch, api, gdt, help. Hilfe: velantrix-bridge --help\n";

// Help and usage errors never need the runtime module: a missing one changes nothing.
ProcessOptions without_runtime(const TempDir& dir) {
  ProcessOptions options;
  // The module path names a file the temporary directory never holds, so any attempt to open the
  // module would fail and change the output or the exit code.
  options.env["VELANTRIX_RUNTIME_MODULE"] = (dir / "missing.so").string();
  return options;
}

TEST(HelpCli, SummaryAndEachCommandsHelpInGerman) {
  TempDir dir;
  const ProcessResult summary = run_bridge({"--help"}, without_runtime(dir));
  EXPECT_EQ(summary.exit_code, 0) << summary.err;
  // Fragments of the summary. The last one lists the exit codes, with 3 kept for status.
  for (const char* part : {"Aufruf:", "--headless", "pair [PIN]", "config list", "diagnose [DATEI]",
                           "Exit-Status: 0 Erfolg, 1 Fehler, 2 falscher Aufruf, 3 (status)"})
    EXPECT_THAT(summary.out, HasSubstr(part));
  // help without a command name prints exactly the text of --help, byte for byte.
  EXPECT_EQ(run_bridge({"help"}, without_runtime(dir)).out, summary.out);

  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  // Each row's output must begin with that command's usage line. For config, "help config",
  // "config --help" and even the subcommand "config set --help" all give the same config usage.
  const std::vector<Case> cases = {
      {{"help", "config"}, "Aufruf: velantrix-bridge config list\n"},
      {{"config", "--help"}, "Aufruf: velantrix-bridge config list\n"},
      {{"config", "set", "--help"}, "Aufruf: velantrix-bridge config list\n"},
      {{"status", "-h"}, "Aufruf: velantrix-bridge status [--json]\n"},
      {{"pair", "--help"}, "Aufruf: velantrix-bridge pair [PIN]\n"},
      {{"diagnose", "--help"}, "Aufruf: velantrix-bridge diagnose [DATEI]\n"},
      {{"invoke", "--help"}, "Aufruf: velantrix-bridge invoke BEFEHL JSON\n"},
      {{"help", "--help"}, "Aufruf: velantrix-bridge help [BEFEHL]\n"},
  };
  for (const auto& c : cases) {
    const ProcessResult help = run_bridge(c.args, without_runtime(dir));
    EXPECT_EQ(help.exit_code, 0) << c.args[0] << " " << help.err;
    EXPECT_THAT(help.out, StartsWith(c.starts)) << c.args[0];
  }
  // The status help states when status exits 0 and when it exits 3, across two lines.
  EXPECT_THAT(run_bridge({"help", "status"}).out,
              HasSubstr("Exit-Status: 0 gekoppelt und Überwachung läuft; 3 nicht gekoppelt, Überwachung inaktiv\n"
                        "oder keine Bridge läuft"));
}

TEST(HelpCli, AnUnknownCommandNamesTheKnownOnes) {
  TempDir dir;
  // Three ways of naming an unknown command: alone, with --help, and as help's argument. Each is a
  // usage error with exit 2 and nothing on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"frob"}, {"frob", "--help"}, {"help", "frob"}}) {
    const ProcessResult unknown = run_bridge(args, without_runtime(dir));
    EXPECT_EQ(unknown.exit_code, 2) << args.size();
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, kUnknownFrob);
  }
}

TEST(InvokeCli, AnUnknownHostCommandIsAGermanUsageErrorListingTheCommands) {
  host::HostState state;
  std::string names;
  // The expected list is built from the command table itself, joined with comma and space, so it
  // follows the registered commands. Its order is the order names() returns.
  for (const auto& name : host::make_host_commands(state).names()) names += (names.empty() ? "" : ", ") + name;
  ASSERT_THAT(names, HasSubstr("read_gdt_file"));

  const ProcessResult unknown = run_bridge({"invoke", "no_such_command", "{}"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "Unbekannter Host-Befehl \u201Eno_such_command\u201C. Bekannte Befehle: " + names + ".\n");

  // Known commands answer as the page sees them, their English texts included.
  const ProcessResult known = run_bridge({"invoke", "read_gdt_file", R"({"encoding":"UTF-8"})"});
  EXPECT_EQ(known.exit_code, 1);
  EXPECT_EQ(known.err,
            "invalid args `path` for command `read_gdt_file`: command read_gdt_file missing required key path\n");
}

}  // namespace
}  // namespace vx::test
