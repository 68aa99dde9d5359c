/*
 * Gathers facts for the diagnose bundle: each probe reads proc files, environment variables,
 * policy directories or the backend and returns short German text. An unreadable source becomes a
 * text such as "nicht lesbar" or "nicht gesetzt", not a failure, so one probe cannot stop the
 * bundle.
 */
#include "host/cli/diagnose_probes.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <system_error>

#include "core/runtime/http_client.h"

namespace vx::cli {

namespace {

namespace fs = std::filesystem;

// Only the first line is kept; a missing or empty file gives "nicht lesbar".
std::string file_line(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return "nicht lesbar";
  return line;
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? "\u201E" + std::string(value) + "\u201C" : std::string("nicht gesetzt");
}

// The endpoint asked: one every practice backend serves without a login. Any HTTP answer, a
// refusal included, shows that the backend can be reached.
constexpr const char* kKnownEndpoint = "/api/pvs/session";
// Used both as connect timeout and as low-speed time, so one probe of an unreachable backend stays
// short.
constexpr std::chrono::seconds kBackendLimit{5};

}  // namespace

std::string inotify_limits() {
  std::string text;
  for (const char* name : {"max_user_watches", "max_user_instances", "max_queued_events"})
    text += std::string(name) + ": " + file_line(fs::path("/proc/sys/fs/inotify") / name) + "\n";
  return text;
}

std::string session_type() {
  return "XDG_SESSION_TYPE: " + variable("XDG_SESSION_TYPE") + "\nWAYLAND_DISPLAY: " + variable("WAYLAND_DISPLAY") +
         "\nDISPLAY: " + variable("DISPLAY") + "\n";
}

std::string backend_reachability(const std::string& base) {
  core::HttpClientOptions options;
  options.workers = 1;
  options.connect_timeout = kBackendLimit;
  options.low_speed_time = kBackendLimit;
  core::HttpClient http(options);
  core::HttpRequest request;
  request.url = base + kKnownEndpoint;
  const auto start = std::chrono::steady_clock::now();
  core::HttpResult result = http.perform(request);
  // Measured on steady_clock around the single request, so a change of the wall clock cannot
  // distort it.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::string text = "Backend: " + base + "\nGET " + kKnownEndpoint + ": ";
  // Any response counts as an answer whatever its status; only no response at all reports the
  // client's message.
  if (result.response)
    return text + "antwortet mit HTTP " + std::to_string(result.response->status) + " nach " +
           std::to_string(ms.count()) + " ms\n";
  return text + "keine Antwort nach " + std::to_string(ms.count()) + " ms" +
         (result.message.empty() ? std::string() : " (" + result.message + ")") + "\n";
}

std::vector<fs::path> browser_policy_files() {
  std::vector<fs::path> files;
  std::error_code error;
  for (const char* dir : {"/etc/chromium/policies/managed", "/etc/opt/chrome/policies/managed"}) {
    for (const auto& entry : fs::directory_iterator(dir, error))
      if (entry.path().extension() == ".json" && entry.is_regular_file(error)) files.push_back(entry.path());
    // A missing directory just yields no entries; the error is reset before the next directory is
    // tried.
    error.clear();
  }
  for (const char* file : {"/usr/lib/firefox-esr/distribution/policies.json", "/etc/firefox/policies/policies.json"})
    if (fs::is_regular_file(file, error)) files.push_back(file);
  // Sorted so the policy members keep the same order from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// Keeps a sliding window of at most `count` lines: for a 1500-line file and count 1000 the first
// 500 are dropped. With count 0 the result is empty.
std::string last_lines(const fs::path& file, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::deque<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::move(line));
    if (lines.size() > count) lines.pop_front();
  }
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

}  // namespace vx::cli
