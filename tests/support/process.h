#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/free_port.h"

namespace vx::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when the child ended by a signal or was killed on time-out
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string stdin_data;
  std::map<std::string, std::string> env;  // added to (or replacing in) the test's environment
  std::optional<std::string> cwd;
  std::chrono::milliseconds timeout{60000};
};

// Runs a program to its end, feeding stdin and capturing stdout and stderr.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Runs the bridge executable under test with the given arguments.
ProcessResult run_bridge(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace vx::test
