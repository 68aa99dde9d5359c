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
  window.__probe = { received: {}, painted: {}, order: [] };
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

// Allocates short-lived objects until JavaScriptCore has collected a few times, so the GC log
// ends with the live size of the page's heap as it is now.
constexpr const char* kCollect = R"js(
  let keep = 0;
  for (let round = 0; round < 40; round++) {
    let junk = [];
    for (let i = 0; i < 20000; i++) junk.push({ i, s: 'x' + i });
    keep += junk.length;
  }
  return keep;
)js";

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

// The live heap after the last collection, in KiB, of the largest JavaScriptCore heap that the
// GC log names (the page's: the bridge's own contexts for messages are tiny).
long last_live_heap_kib(const fs::path& log) {
  std::ifstream in(log);
  std::string line, text;
  std::map<std::string, long> last, largest;
  std::regex end_of_cycle(R"(\[GC<(0x[0-9a-f]+)>: .*=> ([0-9]+)kb, p=.*END\])");
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, end_of_cycle)) {
      long kib = std::stol(m[2]);
      last[m[1]] = kib;
      largest[m[1]] = std::max(largest[m[1]], kib);
    }
  }
  std::string page;
  for (const auto& [vm, kib] : largest)
    if (page.empty() || kib > largest[page]) page = vm;
  return page.empty() ? -1 : last[page];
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
  std::printf("state change to repaint, 200 log lines at 50/s: p50 %.1f ms, p90 %.1f ms, max %.1f ms "
              "(in the page: p50 %.1f ms)\n",
              percentile(total, 0.5), percentile(total, 0.9), percentile(total, 1.0), percentile(in_page, 0.5));

  // The probe goes before the heap is looked at: its records are no part of the page.
  page.execute("window.__stopProbe(); delete window.__probe; delete window.__stopProbe;");
  page.execute(kCollect);
  const long heap_200 = last_live_heap_kib(gc_log);
  const Json size_200 = page_size(page);

  // On to the full count as fast as the bridge takes them.
  for (int i = 200; i < lines; ++i) control->request(save);
  page.wait_for("document.querySelectorAll('#log-list > li').length === 50");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  page.execute(kCollect);
  const long heap_all = last_live_heap_kib(gc_log);
  const Json size_all = page_size(page);
  std::printf("page JavaScript heap (live after collection): %ld KiB after 200 lines, %ld KiB after %d lines; "
              "log rows %d / %d, elements %d / %d\n",
              heap_200, heap_all, lines, size_200["rows"].get<int>(), size_all["rows"].get<int>(),
              size_200["elements"].get<int>(), size_all["elements"].get<int>());
  fs::remove_all(scratch);
  return 0;
}
