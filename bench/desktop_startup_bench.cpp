// Start-up of the desktop application: time from exec to the page's first paint in the window
// and to the first painted pairing screen (a fresh installation is not paired), and the resident
// memory of the whole application (the bridge and every WebKit process it started) once it sits
// idle on the pairing screen. Needs an X display; without one it runs
// itself again under scripts/with-desktop.sh (its own Xvfb, D-Bus session and scratch HOME).
//
//   desktop_startup_bench [RUNS] [BRIDGE]
//
// BRIDGE: another build of velantrix-bridge to start instead of this tree's (an earlier one, for
// a before/after figure).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTitle = "Velantrix PVS Bridge";

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// The top-level window with the application's title, or 0.
Window find_window(Display* display) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (!XQueryTree(display, root, &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes;
    // GTK also gives its hidden leader window the title: only the shown one counts.
    if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
    if (XFetchName(display, children[i], &name) && name) {
      if (std::strcmp(name, kTitle) == 0) found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

struct Rgb {
  int r, g, b;
};

// The colour on screen at a point of the window, counted from its top left corner (x, y >= 0)
// or from its bottom right one (negative x, y); nothing while the window is not shown.
std::optional<Rgb> window_pixel(Display* display, Window window, int x, int y) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return std::nullopt;
  if (x < 0) x += attributes.width;
  if (y < 0) y += attributes.height;
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rx, &ry, &child);
  XImage* image = XGetImage(display, DefaultRootWindow(display), rx, ry, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return Rgb{static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
             static_cast<int>(pixel & 0xff)};
}

bool near(const std::optional<Rgb>& seen, Rgb wanted, int tolerance) {
  return seen && std::abs(seen->r - wanted.r) <= tolerance && std::abs(seen->g - wanted.g) <= tolerance &&
         std::abs(seen->b - wanted.b) <= tolerance;
}

// True once the page's background colour (hsl(210 40% 98%)) is on the screen inside the window,
// i.e. WebKit has painted the page: GTK's own window background differs from it.
bool page_painted(Display* display, Window window) {
  return near(window_pixel(display, window, 4, 4), {248, 250, 252}, 0);
}

// True once the pairing screen is painted: its diagonal gradient ends in the accent colour
// (hsl(210 80% 92%)) at the bottom right corner, where the loading screen shows the background.
bool pairing_screen_painted(Display* display, Window window) {
  return near(window_pixel(display, window, -3, -3), {218, 235, 251}, 4);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The process and all its descendants.
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_text(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    rest >> state >> parent;
    all.emplace_back(std::stoi(name), parent);
  }
  std::vector<pid_t> tree{root};
  for (size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, parent] : all)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// Sum of a field of /proc/PID/smaps_rollup ("Rss:", "Pss:") in KiB.
long sum_kib(const std::vector<pid_t>& pids, const std::string& field) {
  long total = 0;
  for (pid_t pid : pids) {
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string key;
    long value;
    std::string unit;
    while (rollup >> key) {
      if (key == field && rollup >> value >> unit) total += value;
    }
  }
  return total;
}

// CPU time (user + system) of the processes so far, in clock ticks.
long cpu_ticks(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t pid : pids) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    total += utime + stime;
  }
  return total;
}

struct Run {
  double first_paint_ms = -1;
  double pairing_screen_ms = -1;
  double idle_cpu_percent = 0;
  long rss_kib = 0, pss_kib = 0;
  size_t processes = 0;
};

Run measure_once(Display* display, const std::string& exe) {
  Run run;
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  Window window = 0;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    if (!window) window = find_window(display);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (window && run.first_paint_ms < 0 && page_painted(display, window)) run.first_paint_ms = elapsed;
    if (window && pairing_screen_painted(display, window)) {
      run.pairing_screen_ms = elapsed;
      if (run.first_paint_ms < 0) run.first_paint_ms = elapsed;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Idle: the page shows the pairing screen and nothing else happens.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<pid_t> tree = process_tree(pid);
  const long ticks_before = cpu_ticks(tree);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  run.idle_cpu_percent = 100.0 * static_cast<double>(cpu_ticks(tree) - ticks_before) /
                         static_cast<double>(sysconf(_SC_CLK_TCK)) / 5.0;
  run.processes = tree.size();
  run.rss_kib = sum_kib(tree, "Rss:");
  run.pss_kib = sum_kib(tree, "Pss:");
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string exe = argc > 2 ? argv[2] : VX_BRIDGE_EXE;
  const char* display_name = std::getenv("DISPLAY");
  if (!display_name || !*display_name) {
    const std::string wrapper = std::string(VX_SOURCE_DIR) + "/scripts/with-desktop.sh";
    execl(wrapper.c_str(), wrapper.c_str(), argv[0], std::to_string(runs).c_str(), exe.c_str(),
          static_cast<char*>(nullptr));
    std::perror("with-desktop.sh");
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::cerr << "cannot open display " << display_name << "\n";
    return 1;
  }
  XSetErrorHandler(&ignore_x_errors);

  std::printf("%s\n", exe.c_str());
  std::vector<Run> results;
  for (int i = 0; i < runs; ++i) {
    Run run = measure_once(display, exe);
    std::printf("run %d: first paint %.0f ms, pairing screen %.0f ms, idle memory RSS %.1f MiB, PSS %.1f MiB (%zu processes), idle CPU %.1f %%\n",
                i + 1, run.first_paint_ms, run.pairing_screen_ms, run.rss_kib / 1024.0, run.pss_kib / 1024.0, run.processes,
                run.idle_cpu_percent);
    results.push_back(run);
  }
  std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.first_paint_ms < b.first_paint_ms; });
  const Run& median = results[results.size() / 2];
  std::printf("first paint: median %.0f ms (min %.0f, max %.0f) over %d runs\n", median.first_paint_ms,
              results.front().first_paint_ms, results.back().first_paint_ms, runs);
  std::sort(results.begin(), results.end(),
            [](const Run& a, const Run& b) { return a.pairing_screen_ms < b.pairing_screen_ms; });
  std::printf("window start to first painted pairing screen: median %.0f ms (min %.0f, max %.0f) over %d runs\n",
              results[results.size() / 2].pairing_screen_ms, results.front().pairing_screen_ms,
              results.back().pairing_screen_ms, runs);
  std::sort(results.begin(), results.end(), [](const Run& a, const Run& b) { return a.pss_kib < b.pss_kib; });
  std::printf("idle memory, whole application: median PSS %.1f MiB, RSS sum %.1f MiB\n",
              results[results.size() / 2].pss_kib / 1024.0, results[results.size() / 2].rss_kib / 1024.0);
  XCloseDisplay(display);
  return 0;
}
