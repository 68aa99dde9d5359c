/*
 * Gives a test a temporary directory with bin and rec, and points PATH at bin alone for the
 * object's lifetime, restoring it afterwards. add_script writes executable shell stubs there.
 * add_recording wraps a tail in code that writes its call into rec. calls, args and recorded read
 * those files back.
 */
#include "tests/support/stub_tools.h"

#include <sys/stat.h>

#include <cstdlib>
#include <sstream>

namespace vx::test {

StubTools::StubTools() {
  if (const char* path = std::getenv("PATH")) {
    had_path_ = true;
    saved_path_ = path;
  }
  std::filesystem::create_directory(dir_ / "bin");
  std::filesystem::create_directory(dir_ / "rec");
  // With PATH holding only the stub directory, unstubbed tools are not found by name; this is why
  // the recording code calls /bin/readlink and /bin/cat by absolute path.
  setenv("PATH", (dir_ / "bin").c_str(), 1);
}

// PATH is restored exactly, including being unset. The TempDir member is removed only after this
// body runs.
StubTools::~StubTools() {
  if (had_path_) {
    setenv("PATH", saved_path_.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

void StubTools::add_script(const std::string& name, const std::string& body) {
  auto file = dir_ / "bin" / name;
  write_file(file, "#!/bin/sh\n" + body + "\n");
  // The stub must be executable to be run by name.
  chmod(file.c_str(), 0755);
}

// calls is appended with >>, so every run adds a line; the .args, .lc_ctype, .fd* and .stdin files
// are overwritten with >, so they hold only the latest run. LC_CTYPE is written as "<unset>" when
// unset and as empty when set empty. /bin/cat waits for end of file, so the tail runs only after
// the caller closes the stub's stdin.
void StubTools::add_recording(const std::string& name, const std::string& tail) {
  const std::string rec = (dir_ / "rec").string() + "/" + name;
  add_script(name,
             "echo " + name + " >> '" + (dir_ / "rec" / "calls").string() + "'\n" +
                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + rec + ".args'\n" +
                 "printf '%s' \"${LC_CTYPE-<unset>}\" > '" + rec + ".lc_ctype'\n" +
                 "f0=$(/bin/readlink /proc/$$/fd/0); f1=$(/bin/readlink /proc/$$/fd/1); "
                 "f2=$(/bin/readlink /proc/$$/fd/2)\n" +
                 "printf '%s' \"$f0\" > '" + rec + ".fd0'; printf '%s' \"$f1\" > '" + rec + ".fd1'; " +
                 "printf '%s' \"$f2\" > '" + rec + ".fd2'\n" +
                 "/bin/cat > '" + rec + ".stdin'\n" + tail);
}

std::vector<std::string> StubTools::calls() const {
  std::vector<std::string> names;
  auto file = dir_ / "rec" / "calls";
  // No calls file means no recording stub has run, which gives an empty list. args and recorded
  // throw through read_file in that case instead.
  if (!std::filesystem::exists(file)) return names;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) names.push_back(line);
  return names;
}

std::vector<std::string> StubTools::args(const std::string& name) const {
  std::vector<std::string> lines;
  std::istringstream in(read_file(dir_ / "rec" / (name + ".args")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string StubTools::recorded(const std::string& name, const std::string& what) const {
  std::string text = read_file(dir_ / "rec" / (name + "." + what));
  return text;
}

}  // namespace vx::test
