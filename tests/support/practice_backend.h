#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/running_process.h"

namespace vx::test {

// The reference practice backend as a child process on a free loopback port.
class PracticeBackend {
 public:
  explicit PracticeBackend(const std::filesystem::path& db, std::vector<std::string> extra = {});
  // The origin the backend answers on, "http://127.0.0.1:PORT".
  const std::string& base() const { return base_; }
  RunningProcess& process() { return *process_; }
  // SIGTERM, and the exit code.
  std::optional<int> stop();

 private:
  std::unique_ptr<RunningProcess> process_;
  std::string base_;
};

}  // namespace vx::test
