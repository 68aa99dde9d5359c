/*
 * Starts the backend executable with --port 0 and the database, and reads its first output line
 * for the base URL. Requests go through the core HTTP client and the PVS normalisation.
 * pairNewPractice chains creating a practice, issuing a PIN and pairing. demoPractice reads the
 * next output line.
 */
#include "tests/support/practice_backend.h"

#include <signal.h>

#include <regex>
#include <stdexcept>

namespace vx::test {

PracticeBackend::PracticeBackend(const std::filesystem::path& db, std::vector<std::string> extra) {
  std::vector<std::string> argv{VX_TOOL_VELANTRIX_PRACTICE_BACKEND, "--port", "0", "--db", db.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  process_ = std::make_unique<RunningProcess>(argv);
  auto line = process_->next_line();
  // The first line must begin with the ready prefix, and the rest of it is the base URL; otherwise
  // the error text carries the child's stderr.
  if (!line || line->rfind("Praxis-Backend bereit: ", 0) != 0)
    throw std::runtime_error("backend did not start: " + line.value_or("") + process_->err());
  base_ = line->substr(std::string("Praxis-Backend bereit: ").size());
}

std::optional<int> PracticeBackend::stop() {
  process_->send_signal(SIGTERM);
  return process_->wait();
}

core::PvsApiResponse PracticeBackend::request(const std::string& method, const std::string& path,
                                              std::optional<nlohmann::json> body) const {
  core::HttpClient http;
  return core::normalizePvsResult(http.perform(core::buildPvsRequest(base_, path, {method, std::move(body), {}})));
}

PracticeBackend::Pairing PracticeBackend::pairNewPractice(const std::string& name) const {
  auto practice = request("POST", "/admin/practices", nlohmann::json{{"name", name}});
  // Only the pairing answer is checked for ok, so an earlier failure shows up there.
  auto pin = request("POST", "/admin/pins", nlohmann::json{{"practiceId", practice.data["practiceId"]}});
  auto paired =
      request("POST", "/api/pvs/pair",
              nlohmann::json{{"pin", pin.data["pin"]}, {"deviceId", "desktop-bridge-app"}, {"platform", "windows"}});
  if (!paired.ok) throw std::runtime_error("pairing failed: " + paired.data.dump());
  return {paired.data["practiceId"], paired.data["userId"], paired.data["practiceKey"]};
}

std::optional<PracticeBackend::DemoPractice> PracticeBackend::demoPractice() {
  auto line = process_->next_line();
  std::smatch m;
  // Reads one line only: "Demo-Praxis p1: Kopplungs-PIN 123456" gives id p1 and PIN 123456.
  if (!line || !std::regex_search(*line, m, std::regex("Demo-Praxis (\\S+): Kopplungs-PIN ([0-9]{6})")))
    return std::nullopt;
  return DemoPractice{m[1], m[2]};
}

}  // namespace vx::test
