#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/cloud/pvs_api.h"
#include "tests/support/running_process.h"

namespace vx::test {

// The reference practice backend as a child process on a free loopback port.
class PracticeBackend {
 public:
  explicit PracticeBackend(const std::filesystem::path& db, std::vector<std::string> extra = {});
  const std::string& base() const { return base_; }
  RunningProcess& process() { return *process_; }
  // SIGTERM, and the exit code.
  std::optional<int> stop();

  // One request from the test thread (blocking), answered as the bridge's client normalises it.
  core::PvsApiResponse request(const std::string& method, const std::string& path,
                               std::optional<nlohmann::json> body = std::nullopt) const;

  // A new practice paired as a bridge pairs: the ids and the practice key of the answer.
  struct Pairing {
    std::string practiceId;
    std::string userId;
    std::string practiceKey;
  };
  Pairing pairNewPractice(const std::string& name = "Praxis Dr. Test") const;

  // Started with --demo: the demo practice and its one-time pairing PIN, from the line the
  // backend prints after it is ready; nothing when that line does not come or reads otherwise.
  struct DemoPractice {
    std::string practiceId;
    std::string pin;
  };
  std::optional<DemoPractice> demoPractice();

 private:
  std::unique_ptr<RunningProcess> process_;
  std::string base_;
};

}  // namespace vx::test
