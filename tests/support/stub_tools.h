#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vx::test {

// Stand-ins for the desktop tools (xclip, xdotool, pbcopy, osascript): shell scripts in a
// directory that, while the object lives, is the whole executable search path of the test
// process. A recording stub appends its name to `calls` and keeps its arguments, LC_CTYPE,
// standard input and where its stdin/stdout/stderr point, under its own name.
class StubTools {
 public:
  StubTools();
  ~StubTools();
  StubTools(const StubTools&) = delete;
  StubTools& operator=(const StubTools&) = delete;

  // A stub that records, then runs `tail` (shell code, e.g. "exit 1").
  void add_recording(const std::string& name, const std::string& tail = "");
  // A stub with the given shell body only.
  void add_script(const std::string& name, const std::string& body);

  // Names of the stubs that ran, in order.
  std::vector<std::string> calls() const;
  std::vector<std::string> args(const std::string& name) const;
  std::string recorded(const std::string& name, const std::string& what) const;  // "lc_ctype", "stdin", "fd0", "fd1", "fd2"

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string saved_path_;
  bool had_path_ = false;
};

}  // namespace vx::test
