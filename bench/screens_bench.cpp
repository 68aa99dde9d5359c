// The main screen under a stream of log lines, in the real window driven through WebKitWebDriver:
//   - state change to repaint: log lines made by the controller (a form save through the
//     control channel, 50 per second, 200 of them); for each, the time from the request to the
//     first frame painted after its row was added to the page (p50, p90, max), and the share of
//     it spent inside the page (document received to frame painted);
//   - the page's JavaScript heap (live size after a collection, from JavaScriptCore's GC log)
//     after 200 and after 10,000 log lines, with the log's row count: it must stay flat.
// Needs an X display; without one it runs itself again under scripts/with-desktop.sh (its own
// Xvfb, D-Bus session with keyring and scratch HOME).
//
//   screens_bench [LINES]   (default 10000)

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/practice_backend_process.h"
#include "host/control/control_client.h"
#include "tests/support/process.h"
#include "tests/support/webdriver.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using vx::test::WebDriverSession;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Records, per log entry id, when the page received the document that first held it and when
// the first frame after its row was added had been painted (epoch ms). The page's own listener
// renders first (it was registered first); the frame callback that follows runs after that
// render, and the task after the frame runs once it is painted.
constexpr const char* kProbe = R"js(
  window.__probe = { received: {}, painted: {}, order: [], frames: [] };
  (function frame(last) {
    requestAnimationFrame((now) => {
      if (!window.__probe) return;
      if (last !== undefined) window.__probe.frames.push(now - last);
      frame(now);
    });
  })();
  window.__stopProbe = window.velantrix.listen('bridge-state', (state) => {
    const now = performance.timeOrigin + performance.now();
    const fresh = state.logs.filter((e) => !(e.id in window.__probe.received)).map((e) => e.id).reverse();
    for (const id of fresh) { window.__probe.received[id] = now; window.__probe.order.push(id); }
    if (fresh.length) requestAnimationFrame(() => setTimeout(() => {
      const painted = performance.timeOrigin + performance.now();
      for (const id of fresh) window.__probe.painted[id] = painted;
    }, 0));
  });
)js";

// Makes JavaScriptCore collect the whole heap now and then: small chunks of objects outlive a
// few young collections and die in groups of 30, so the old generation grows and shrinks and
// full collections run. The smallest heap a full collection leaves is the page's own (plus at
// most one chunk, about 0.1 MB); a young collection's figure still holds old garbage.
constexpr const char* kCollect = R"js(
  const done = arguments[0];
  let round = 0;
  let held = [];
  const step = () => {
    for (let burst = 0; burst < 10; burst++) {
      const chunk = [];
      for (let i = 0; i < 2000; i++) chunk.push({ i, s: 'x' + i });
      held.push(chunk);
      if (held.length > 30) held = [];
    }
    if (++round < 100) setTimeout(step, 0);
    else { held = null; done(round); }
  };
  step();
)js";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// The smallest heap a full collection left, in KiB, of the largest JavaScriptCore heap that the
// GC log names from byte `from` on (the page's: the bridge's own contexts for messages are
// tiny). -1 when there was no full collection.
long heap_after_full_collections(const fs::path& log, std::streamoff from) {
  std::ifstream in(log);
  in.seekg(from);
  std::string line;
  std::map<std::string, std::string> scope;  // per heap: the kind of the running collection
  std::map<std::string, long> smallest_full, largest;
  const std::regex start(R"(\[GC<(0x[0-9a-f]+)>: START .*=> (Eden|Full)Collection)");
  const std::regex end(R"(\[GC<(0x[0-9a-f]+)>: .*=> ([0-9]+)kb, p=.*END\])");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, start)) scope[m[1]] = m[2];
    if (std::regex_search(line, m, end)) {
      const long kib = std::stol(m[2]);
      largest[m[1]] = std::max(largest[m[1]], kib);
      if (scope[m[1]] == "Full" && (!smallest_full.count(m[1]) || kib < smallest_full[m[1]])) smallest_full[m[1]] = kib;
    }
  }
  std::string page;
  for (const auto& [heap, kib] : largest)
    if (page.empty() || kib > largest[page]) page = heap;
  return smallest_full.count(page) ? smallest_full[page] : -1;
}

std::streamoff log_size(const fs::path& log) {
  std::error_code error;
  return static_cast<std::streamoff>(fs::file_size(log, error));
}

// Churns until the collector has run at least one full collection (at most ten times).
long page_heap(WebDriverSession& page, const fs::path& gc_log) {
  const std::streamoff mark = log_size(gc_log);
  long heap = -1;
  for (int attempt = 0; attempt < 10 && heap < 0; ++attempt) {
    page.execute_async(kCollect);
    heap = heap_after_full_collections(gc_log, mark);
  }
  return heap;
}

Json page_size(WebDriverSession& page) {
  return page.execute(
      "return { rows: document.querySelectorAll('#log-list > li').length, "
      "elements: document.getElementsByTagName('*').length };");
}

std::string api(const std::string& endpoint, const Json& body) {
  vx::test::ProcessResult result = vx::test::run_bridge({"api", "POST", endpoint, body.dump()});
  Json answer = Json::parse(result.out, nullptr, false);
  if (result.exit_code != 0 || !answer.is_object()) {
    std::cerr << "backend call " << endpoint << " failed: " << result.out << result.err << "\n";
    std::exit(1);
  }
  return answer["data"].dump();
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::max(200, std::atoi(argv[1])) : 10000;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    const std::string wrapper = std::string(VX_SOURCE_DIR) + "/scripts/with-desktop.sh";
    execl(wrapper.c_str(), wrapper.c_str(), argv[0], std::to_string(lines).c_str(), static_cast<char*>(nullptr));
    std::perror("with-desktop.sh");
    return 1;
  }

  // A paired bridge of a scratch user: the main screen with its log panel.
  const fs::path scratch = fs::temp_directory_path() / ("vx-screens-bench-" + std::to_string(getpid()));
  fs::create_directories(scratch / "run");
  fs::permissions(scratch / "run", fs::perms::owner_all);
  vx::bench::PracticeBackendProcess backend((scratch / "backend.sqlite").string());
  setenv("XDG_RUNTIME_DIR", (scratch / "run").c_str(), 1);
  setenv("VELANTRIX_CONFIG_DIR", (scratch / "config").c_str(), 1);
  setenv("VELANTRIX_API_URL", backend.base.c_str(), 1);
  setenv("VELANTRIX_LOOPBACK_PORT", std::to_string(vx::test::free_port()).c_str(), 1);
  setenv("JSC_logGC", "1", 1);
  const std::string practice = Json::parse(api("/admin/practices", {{"name", "Messpraxis"}}))["practiceId"];
  const std::string pin = Json::parse(api("/admin/pins", {{"practiceId", practice}}))["pin"];
  if (vx::test::run_bridge({"pair", pin}).exit_code != 0) {
    std::cerr << "pairing failed\n";
    return 1;
  }

  // Everything the driver, the bridge and its web processes write to stderr (the GC log) goes
  // to a file.
  const fs::path gc_log = scratch / "gc.log";
  const int saved_stderr = dup(2);
  const int log_fd = open(gc_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(log_fd, 2);
  WebDriverSession page;
  dup2(saved_stderr, 2);
  close(log_fd);
  page.wait_for("document.body.dataset.screen === 'main'");
  page.execute(kProbe);

  auto control = vx::host::ControlClient::connect(scratch / "run" / "velantrix-bridge.sock");
  if (!control) {
    std::cerr << "no control channel\n";
    return 1;
  }
  const Json save = {{"action", "saveConfig"}};

  // 200 lines at 50 per second.
  std::vector<double> sent;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(20);
    sent.push_back(epoch_ms());
    control->request(save);
  }
  page.wait_for("window.__probe.order.length >= 200 && Object.keys(window.__probe.painted).length >= "
                "window.__probe.order.length");
  Json probe = page.execute("return window.__probe;");
  const Json& order = probe["order"];
  // The lines of the form saves are the last 200 entries the page saw.
  const size_t first = order.size() - 200;
  std::vector<double> total, in_page;
  for (size_t i = 0; i < 200; ++i) {
    const std::string id = order[first + i];
    total.push_back(probe["painted"][id].get<double>() - sent[i]);
    in_page.push_back(probe["painted"][id].get<double>() - probe["received"][id].get<double>());
  }
  std::vector<double> frames = probe["frames"].get<std::vector<double>>();
  std::printf("state change to repaint, 200 log lines at 50/s: p50 %.1f ms, p90 %.1f ms, max %.1f ms "
              "(in the page: p50 %.1f ms; frame interval p50 %.1f ms, p90 %.1f ms)\n",
              percentile(total, 0.5), percentile(total, 0.9), percentile(total, 1.0), percentile(in_page, 0.5),
              percentile(frames, 0.5), percentile(frames, 0.9));

  // The probe goes before the heap is looked at: its records are no part of the page.
  page.execute("window.__stopProbe(); delete window.__probe; delete window.__stopProbe;");
  const long heap_200 = page_heap(page, gc_log);
  const Json size_200 = page_size(page);

  // On to the full count as fast as the bridge takes them.
  for (int i = 200; i < lines; ++i) control->request(save);
  page.wait_for("document.querySelectorAll('#log-list > li').length === 50");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long heap_all = page_heap(page, gc_log);
  const Json size_all = page_size(page);
  std::printf("page JavaScript heap (smallest after a full collection): %ld KiB after 200 lines, %ld KiB after %d lines; "
              "log rows %d / %d, elements %d / %d\n",
              heap_200, heap_all, lines, size_200["rows"].get<int>(), size_all["rows"].get<int>(),
              size_200["elements"].get<int>(), size_all["elements"].get<int>());
  if (heap_200 < 0 || heap_all < 0) std::printf("(-1: no full collection seen)\n");
  // VX_KEEP_SCRATCH=1 keeps the GC log and the bridge's files for a look afterwards.
  if (const char* keep = std::getenv("VX_KEEP_SCRATCH"); keep && *keep == '1')
    std::printf("scratch kept: %s\n", scratch.c_str());
  else
    fs::remove_all(scratch);
  return 0;
}
