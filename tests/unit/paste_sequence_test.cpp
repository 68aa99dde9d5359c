/*
 * Checks that a paste puts the text on the clipboard through the platform's clipboard program,
 * then sends the paste keystroke through a second program, for both the macOS pair and the X11
 * pair. StubTools records which programs ran, their arguments, their stdin, their LC_CTYPE and the
 * targets of their descriptors. Each case builds fresh stubs, registers programs (optionally with
 * a shell body), runs a PasteSequence and reads the recordings back. Failures come back as
 * PasteOutcome with ok false and an error text rather than as exceptions.
 */
#include "host/paste/paste_sequence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "host/commands/host_commands.h"
#include "tests/support/stub_tools.h"

namespace vx::host {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expected observations for one platform: program names and arguments, and what the clipboard
// program sees when the host has LC_CTYPE unset.
struct Pair {
  std::string label;
  PasteTools tools;
  std::string clipboard;
  std::string keystroke;
  std::vector<std::string> clipboard_args;
  std::vector<std::string> keystroke_args;
  std::string clipboard_lc_ctype;  // what the clipboard program sees, LC_CTYPE unset in the host
  std::string clipboard_stdout;    // where its stdout points
};

// Reads the test process's own stdout target through /proc, so the macOS case can expect the
// clipboard program to inherit it. This depends on a Linux-style /proc.
std::string own_stdout() { return std::filesystem::read_symlink("/proc/self/fd/1").string(); }

// On macOS the clipboard program gets LC_CTYPE UTF-8 and inherits stdout. On X11 it keeps LC_CTYPE
// unset and writes to /dev/null.
std::vector<Pair> pairs() {
  return {
      {"macOS", macos_paste_tools(), "pbcopy", "osascript", {},
       {"-e", "tell application \"System Events\" to keystroke \"v\" using {command down}"}, "UTF-8", own_stdout()},
      {"X11", x11_paste_tools(), "xclip", "xdotool", {"-selection", "clipboard"},
       {"key", "--clearmodifiers", "ctrl+v"}, "<unset>", "/dev/null"},
  };
}

class PasteSequenceTest : public ::testing::Test {
 protected:
  // LC_CTYPE is cleared before each test so that the lc_ctype recordings show what the sequence
  // sets, not what the runner's environment had.
  void SetUp() override { unsetenv("LC_CTYPE"); }
};

TEST_F(PasteSequenceTest, CopiesTheTextUntrimmedThenSendsTheKeystroke) {
  // Leading spaces, non-ASCII letters, a dash and a trailing newline and tab check that the text
  // reaches the clipboard byte for byte and untrimmed.
  const std::string text = "  Grüße an Frau Müller – Befund: o. B.\n\t";
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.label);
    vx::test::StubTools stubs;
    stubs.add_recording(pair.clipboard);
    stubs.add_recording(pair.keystroke);

    PasteOutcome outcome = PasteSequence(pair.tools).run(text);

    EXPECT_TRUE(outcome.ok) << outcome.error;
    EXPECT_THAT(stubs.calls(), ElementsAre(pair.clipboard, pair.keystroke));
    EXPECT_EQ(stubs.recorded(pair.clipboard, "stdin"), text);
    EXPECT_EQ(stubs.args(pair.clipboard), pair.clipboard_args);
    EXPECT_EQ(stubs.recorded(pair.clipboard, "lc_ctype"), pair.clipboard_lc_ctype);
    EXPECT_EQ(stubs.recorded(pair.clipboard, "fd1"), pair.clipboard_stdout);
    // The clipboard program's stderr follows its stdout: /dev/null for X11, otherwise the test's
    // own stderr.
    EXPECT_EQ(stubs.recorded(pair.clipboard, "fd2"), pair.clipboard_stdout == "/dev/null" ? "/dev/null" : std::filesystem::read_symlink("/proc/self/fd/2").string());
    EXPECT_EQ(stubs.args(pair.keystroke), pair.keystroke_args);
    // The keystroke program reads from /dev/null, gets nothing on stdin and sees LC_CTYPE unset on
    // both platforms.
    EXPECT_EQ(stubs.recorded(pair.keystroke, "fd0"), "/dev/null");
    EXPECT_EQ(stubs.recorded(pair.keystroke, "stdin"), "");
    EXPECT_EQ(stubs.recorded(pair.keystroke, "lc_ctype"), "<unset>");
  }
}

// Only text containing a character that is not White_Space is copied. Nullopt, empty and
// whitespace-only text send the keystroke alone.
TEST_F(PasteSequenceTest, NoTextOrBlankTextOnlySendsTheKeystroke) {
  // NBSP and the ideographic space are White_Space; a zero-width space is not.
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},  {std::string(), false},          {" \t\r\n", false},
      {"\u00A0\u3000\u2028", false}, {"\u200B", true}, {" a ", true},
  };
  for (const Pair& pair : pairs()) {
    for (const auto& [text, copies] : cases) {
      // The trace label carries the text so that a failing case names its input.
      SCOPED_TRACE(pair.label + " " + text.value_or("<none>"));
      vx::test::StubTools stubs;
      stubs.add_recording(pair.clipboard);
      stubs.add_recording(pair.keystroke);
      PasteOutcome outcome = PasteSequence(pair.tools).run(text);
      EXPECT_TRUE(outcome.ok) << outcome.error;
      if (copies) {
        EXPECT_THAT(stubs.calls(), ElementsAre(pair.clipboard, pair.keystroke));
      } else {
        EXPECT_THAT(stubs.calls(), ElementsAre(pair.keystroke));
      }
    }
  }
}

TEST_F(PasteSequenceTest, FailuresOfTheTwoPrograms) {
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.label);
    {
      // Missing clipboard program: the system's text, nothing else runs.
      vx::test::StubTools stubs;
      // Only the keystroke program is registered, so the clipboard program is missing. The error
      // is the system's text for errno 2, and the keystroke never runs because calls stays empty.
      stubs.add_recording(pair.keystroke);
      PasteOutcome outcome = PasteSequence(pair.tools).run("abc");
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "No such file or directory (os error 2)");
      EXPECT_THAT(stubs.calls(), IsEmpty());
    }
    {
      // A clipboard program that fails is no reason to stop.
      vx::test::StubTools stubs;
      // Exit status 3 from the clipboard program is ignored: the outcome stays ok and the
      // keystroke still follows.
      stubs.add_recording(pair.clipboard, "exit 3");
      stubs.add_recording(pair.keystroke);
      EXPECT_TRUE(PasteSequence(pair.tools).run("abc").ok);
      EXPECT_THAT(stubs.calls(), ElementsAre(pair.clipboard, pair.keystroke));
    }
    {
      // A clipboard program that stops reading: broken pipe as an error, not a signal.
      vx::test::StubTools stubs;
      // 4 << 20 is 4 MiB, more than a pipe takes without a reader. Writing it to a program that
      // exits without reading fails with EPIPE, and the process survives to report it. The
      // recording keystroke program never shows up in calls.
      stubs.add_script(pair.clipboard, "exit 0");
      stubs.add_recording(pair.keystroke);
      PasteOutcome outcome = PasteSequence(pair.tools).run(std::string(4 << 20, 'x'));
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "Broken pipe (os error 32)");
      EXPECT_THAT(stubs.calls(), IsEmpty());
    }
    {
      // The keystroke program's stderr is the error, decoded leniently and untrimmed.
      vx::test::StubTools stubs;
      stubs.add_recording(pair.clipboard);
      // \377 is a byte that is not valid UTF-8. The expected error replaces it with U+FFFD and
      // keeps the trailing newline, and what the program wrote to stdout is left out of the error.
      stubs.add_recording(pair.keystroke, "printf 'Zugriff verweigert: \\377 (1743)\\n' >&2; echo ignored; exit 1");
      PasteOutcome outcome = PasteSequence(pair.tools).run("abc");
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "Zugriff verweigert: \uFFFD (1743)\n");
    }
    {
      // Killed by a signal counts as a failure too.
      vx::test::StubTools stubs;
      // With nullopt text only the keystroke program runs. It ends itself with SIGTERM, which
      // counts as failure with an empty error because it wrote nothing to stderr.
      stubs.add_recording(pair.keystroke, "kill -TERM $$");
      PasteOutcome outcome = PasteSequence(pair.tools).run(std::nullopt);
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "");
    }
    {
      // The clipboard program is present but the keystroke program is missing: the copy runs, then
      // the missing program's system text is the error.
      vx::test::StubTools stubs;
      stubs.add_recording(pair.clipboard);
      PasteOutcome outcome = PasteSequence(pair.tools).run("abc");
      EXPECT_FALSE(outcome.ok);
      EXPECT_EQ(outcome.error, "No such file or directory (os error 2)");
      EXPECT_THAT(stubs.calls(), ElementsAre(pair.clipboard));
    }
  }
}

// The loopback endpoint, simulate_paste and the hotkey each hold a sequence of their own and run
// on different threads; two pastes at once must not swap each other's clipboard text.
TEST_F(PasteSequenceTest, SequencesNeverInterleave) {
  vx::test::StubTools stubs;
  stubs.add_recording("xclip");
  stubs.add_recording("xdotool");
  // Two separate sequences built with the same 200 ms argument run on two threads at once, as the
  // loopback and command callers would.
  const PasteSequence loopback(x11_paste_tools(), std::chrono::milliseconds(200));
  const PasteSequence command(x11_paste_tools(), std::chrono::milliseconds(200));
  std::thread other([&] { EXPECT_TRUE(loopback.run("eins").ok); });
  EXPECT_TRUE(command.run("zwei").ok);
  other.join();
  // Strict alternation shows that one sequence's copy and keystroke both finish before the other's
  // copy begins.
  EXPECT_THAT(stubs.calls(), ElementsAre("xclip", "xdotool", "xclip", "xdotool"));
}

TEST_F(PasteSequenceTest, SimulatePasteCommandUsesThisPlatformsTools) {
  vx::test::StubTools stubs;
  stubs.add_recording("xclip");
  stubs.add_recording("xdotool");
  HostState state;
  // A remembered posted text is set beforehand to show that simulate_paste neither reads nor
  // changes it.
  state.last_posted_text.set("unberührt");
  CommandSurface commands = make_host_commands(state);

  // With no text member the command answers null and only the keystroke program runs.
  auto without_text = commands.dispatch("simulate_paste", Json::object());
  ASSERT_TRUE(without_text.ok()) << without_text.error();
  EXPECT_EQ(without_text.value(), nullptr);
  EXPECT_THAT(stubs.calls(), ElementsAre("xdotool"));

  EXPECT_TRUE(commands.dispatch("simulate_paste", Json::object({{"text", "Grüße"}})).ok());
  EXPECT_THAT(stubs.calls(), ElementsAre("xdotool", "xclip", "xdotool"));
  EXPECT_EQ(stubs.recorded("xclip", "stdin"), "Grüße");
  EXPECT_EQ(state.last_posted_text.get(), "unberührt");

  // Re-registering xdotool with a failing body makes the next dispatch fail. The command's error
  // is the program's stderr as written, newline included.
  stubs.add_recording("xdotool", "echo 'Keine Anzeige' >&2; exit 1");
  auto failed = commands.dispatch("simulate_paste", Json::object({{"text", nullptr}}));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Keine Anzeige\n");
}

}  // namespace
}  // namespace vx::host
