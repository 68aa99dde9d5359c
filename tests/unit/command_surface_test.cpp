/*
 * Tests CommandSurface, a table of named commands called with JSON arguments. add registers a
 * name, its argument specs (a key and an optional flag) and a handler that reads CommandArgs.
 * dispatch looks the name up, checks each declared key before the handler runs, and returns a
 * Result<Json>. Argument errors name the key and the command, and exceptions thrown by a handler
 * come back as error strings. The bridge binary's invoke subcommand prints these same texts with
 * its own exit codes.
 */
#include "host/commands/command_surface.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <system_error>

#include "tests/support/process.h"

namespace vx::host {
namespace {

// The handlers append to calls so a test can confirm that a refused dispatch ran none of them;
// nullptr is passed only where no handler may run.
CommandSurface make_surface(std::vector<std::string>* calls) {
  CommandSurface surface;
  // Both keys are required strings, and the handler returns the path unchanged as its value.
  surface.add("read_gdt_file", {{"path"}, {"encoding"}}, [calls](const CommandArgs& a) {
    calls->push_back("read " + a.text("path") + " " + a.text("encoding"));
    return core::Result<Json>::success(a.text("path"));
  });
  surface.add("simulate_paste", {{"text", /*optional=*/true}}, [calls](const CommandArgs& a) {
    // optional_text is empty both when text is absent and when it is null, so both cases record
    // "paste none".
    calls->push_back(a.optional_text("text") ? "paste " + *a.optional_text("text") : "paste none");
    return core::Result<Json>::success(nullptr);
  });
  return surface;
}

TEST(CommandSurface, ArgumentErrorsNameKeyAndCommandAndRunNothing) {
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // Keys are checked in declared order, so path is reported before encoding, and a JSON array
  // counts as missing every key; name lookup is case-sensitive, and an empty name leaves two
  // spaces in the text.
  const std::vector<Case> cases = {
      {"read_gdt_file", Json::object({{"encoding", "IBM850"}}),
       "invalid args `path` for command `read_gdt_file`: command read_gdt_file missing required key path"},
      {"read_gdt_file", Json::object({{"path", "a"}}),
       "invalid args `encoding` for command `read_gdt_file`: command read_gdt_file missing required key encoding"},
      {"read_gdt_file", Json::object({{"path", nullptr}, {"encoding", "x"}}),
       "invalid args `path` for command `read_gdt_file`: invalid type: null, expected a string"},
      {"read_gdt_file", Json::object({{"path", 5}, {"encoding", "x"}}),
       "invalid args `path` for command `read_gdt_file`: invalid type: integer `5`, expected a string"},
      {"read_gdt_file", Json::object({{"path", "a"}, {"encoding", true}}),
       "invalid args `encoding` for command `read_gdt_file`: invalid type: boolean `true`, expected a string"},
      {"read_gdt_file", Json::object({{"path", Json::array()}, {"encoding", "x"}}),
       "invalid args `path` for command `read_gdt_file`: invalid type: sequence, expected a string"},
      {"read_gdt_file", Json::array(),
       "invalid args `path` for command `read_gdt_file`: command read_gdt_file missing required key path"},
      {"simulate_paste", Json::object({{"text", 1.5}}),
       "invalid args `text` for command `simulate_paste`: invalid type: floating point `1.5`, expected a string"},
      {"simulate_paste", Json::object({{"text", Json::object()}}),
       "invalid args `text` for command `simulate_paste`: invalid type: map, expected a string"},
      {"Read_Gdt_File", Json::object({{"path", "a"}, {"encoding", "x"}}), "command Read_Gdt_File not found"},
      {"", Json::object(), "command  not found"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> calls;
    // A fresh surface for each case keeps calls empty unless this very dispatch ran a handler.
    auto r = make_surface(&calls).dispatch(c.name, c.args);
    EXPECT_FALSE(r.ok()) << c.name << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.args.dump();
    EXPECT_TRUE(calls.empty()) << c.args.dump();
  }
}

// A command that throws (an allocation that fails, a library error) must not unwind into the
// caller: the window's message callback and the command executor run on a GLib loop.
TEST(CommandSurface, AnExceptionInACommandBecomesItsErrorString) {
  CommandSurface surface;
  surface.add("no_memory", {}, [](const CommandArgs&) -> core::Result<Json> { throw std::bad_alloc(); });
  surface.add("no_thread", {}, [](const CommandArgs&) -> core::Result<Json> {
    throw std::system_error(EAGAIN, std::generic_category(), "thread");
  });
  surface.add("library", {}, [](const CommandArgs&) -> core::Result<Json> { throw std::runtime_error("kaputt"); });
  surface.add("anything", {}, [](const CommandArgs&) -> core::Result<Json> { throw 42; });
  // bad_alloc maps to ENOMEM's text; a system_error gives the message of its code, not its what()
  // ("thread"); runtime_error gives what(); any other thrown value gives a generic line.
  EXPECT_EQ(surface.dispatch("no_memory", Json::object()).error(), "Cannot allocate memory (os error 12)");
  EXPECT_EQ(surface.dispatch("no_thread", Json::object()).error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(surface.dispatch("library", Json::object()).error(), "kaputt");
  EXPECT_EQ(surface.dispatch("anything", Json::object()).error(), "command anything failed unexpectedly");
}

TEST(CommandSurface, OptionalTextMayBeAbsentOrNullAndExtraKeysAreIgnored) {
  std::vector<std::string> calls;
  CommandSurface surface = make_surface(&calls);
  EXPECT_TRUE(surface.dispatch("simulate_paste", Json::object()).ok());
  EXPECT_TRUE(surface.dispatch("simulate_paste", Json::object({{"text", nullptr}})).ok());
  // The extra key x is ignored, and non-ASCII text passes through unchanged.
  EXPECT_TRUE(surface.dispatch("simulate_paste", Json::object({{"text", "äb"}, {"x", 1}})).ok());
  auto r = surface.dispatch("read_gdt_file", Json::object({{"path", "p"}, {"encoding", "e"}, {"more", 1}}));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "p");
  // Calls appear in dispatch order, and both the absent and the null text produce "paste none".
  EXPECT_EQ(calls, (std::vector<std::string>{"paste none", "paste none", "paste äb", "read p e"}));
}

TEST(InvokeCli, PrintsCompactJsonOrTheErrorString) {
  // A command that runs and refuses prints its error plus a newline on stderr, nothing on stdout,
  // and exits 1.
  auto missing = test::run_bridge({"invoke", "read_gdt_file", R"({"encoding":"UTF-8"})"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err,
            "invalid args `path` for command `read_gdt_file`: command read_gdt_file missing required key path\n");

  // An unknown name is the command line's own usage error (help_cli_test.cpp); the page still
  // gets the surface's text.
  auto unknown = test::run_bridge({"invoke", "no_such_command", "{}"});
  // An unknown command name and unparseable JSON (below) both exit 2, unlike the exit 1 of a
  // command that ran and refused.
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(make_surface(nullptr).dispatch("no_such_command", Json::object()).error(),
            "command no_such_command not found");

  auto bad_json = test::run_bridge({"invoke", "read_gdt_file", "{"});
  EXPECT_EQ(bad_json.exit_code, 2);
}

}  // namespace
}  // namespace vx::host
