#include "tests/support/practice_backend.h"

#include <signal.h>

#include <stdexcept>

namespace vx::test {

PracticeBackend::PracticeBackend(const std::filesystem::path& db, std::vector<std::string> extra) {
  std::vector<std::string> argv{VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "--port", "0", "--db", db.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<RunningProcess>(argv);
  auto line = process_->next_line();
  if (!line || line->rfind("Praxis-Backend bereit: ", 0) != 0)
    throw std::runtime_error("backend did not start: " + line.value_or("") + process_->err());
  base_ = line->substr(std::string("Praxis-Backend bereit: ").size());
}

std::optional<int> PracticeBackend::stop() {
  process_->send_signal(SIGTERM);
  return process_->wait();
}

}  // namespace vx::test
