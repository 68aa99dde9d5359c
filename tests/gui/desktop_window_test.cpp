// The real window under Xvfb, driven through WebKitWebDriver.

#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/webdriver.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Calls a host command through the page's own API; the outcome as {"ok": value} or {"failed": text}.
constexpr const char* kInvokeScript = R"js(
  const [name, args, done] = arguments;
  window.velantrix.invoke(name, args).then(
      (value) => done({ ok: value === undefined ? 'undefined' : value }),
      (error) => done({ failed: error, type: typeof error }));
)js";

// Runs kInvokeScript with the command name and arguments. The result is whatever the page passed
// to done: {"ok": value}, where undefined becomes the string 'undefined' so it survives JSON, or
// {"failed": error, "type": typeof error}.
Json invoke(WebDriverSession& page, const std::string& name, const Json& args) {
  return page.execute_async(kInvokeScript, Json::array({name, args}));
}

// Has a defaulted ==, so EXPECT_EQ compares all three channels at once and prints which pixel
// differed.
struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// Finds the pixel by byte offset: y rows of rowstride bytes, then x pixels of n_channels bytes.
// With 4 channels and a rowstride of 3200, (5, 5) lands at 5*3200 + 5*4 = 16020. It reads the
// first three bytes as red, green and blue. Callers must keep x and y inside the image.
Rgb pixel(GdkPixbuf* image, int x, int y) {
  const guchar* p = gdk_pixbuf_get_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2]};
}

// One application for the tests that only look and call: starting WebKit is the slow part.
class DesktopWindowTest : public ::testing::Test {
 protected:
  // The port is chosen before the session starts, because the application reads it from
  // VELANTRIX_LOOPBACK_PORT at start-up. The same number is kept for the /ping request in
  // LoopbackEndpointAndHotkeyRunBesideTheWindow. Every TEST_F in this suite shares this one page,
  // so state one test leaves behind, such as started watchers, is still there in the next.
  static void SetUpTestSuite() {
    loopback_port_ = free_port();
    page_ = new WebDriverSession({{"VELANTRIX_LOOPBACK_PORT", std::to_string(loopback_port_)}});
  }
  // Resets the pointer after deleting it, so a second run of the suite starts from null.
  static void TearDownTestSuite() {
    delete page_;
    page_ = nullptr;
  }
  static WebDriverSession* page_;
  static int loopback_port_;
};
WebDriverSession* DesktopWindowTest::page_ = nullptr;
int DesktopWindowTest::loopback_port_ = 0;

// The title and 800x600 size are checked both through WebDriver and through xdotool, so the page
// and the window system must agree.
TEST_F(DesktopWindowTest, ShowsTheLoadingScreenIn800x600Window) {
  EXPECT_EQ(page_->title(), "Velantrix PVS Bridge");
  Json rect = page_->window_rect();
  EXPECT_EQ(rect["width"], 800) << rect;
  EXPECT_EQ(rect["height"], 600) << rect;

  // The native window: its title and its inner size, as the window system sees them.
  ProcessResult native = run_process({"xdotool", "search", "--onlyvisible", "--name", "^Velantrix PVS Bridge$",
                                      "getwindowname", "getwindowgeometry"});
  EXPECT_EQ(native.exit_code, 0) << native.err;
  EXPECT_NE(native.out.find("Velantrix PVS Bridge\n"), std::string::npos) << native.out;
  EXPECT_NE(native.out.find("Geometry: 800x600"), std::string::npos) << native.out;
  // 800 x 600 is also the least the window can be made.
  page_->set_window_size(500, 400);
  // The request for 500x400 is smaller than the minimum, so the rectangle must still read 800x600.
  rect = page_->window_rect();
  EXPECT_EQ(rect["width"], 800) << rect;
  EXPECT_EQ(rect["height"], 600) << rect;

  // The loading screen lasts until the sign-in observer first reports, which happens at once
  // here: a document saying "loading" shows it again (the page renders what it is given).
  page_->execute_async(R"js(
    const done = arguments[0];
    window.velantrix.act('getState').then((state) => {
      window.__velantrixDeliver('bridge-state', { ...state, screen: 'loading', authLoading: true });
      requestAnimationFrame(() => setTimeout(done, 50));
    });
  )js");
  // Read only after the forced "loading" state has rendered: the preceding script waits one
  // animation frame plus 50 ms before calling done. Otherwise the hidden flags and styles could
  // still show the previous screen.
  Json dom = page_->execute(R"js(
    const root = document.getElementById('root');
    const symbol = root.querySelector('.loading-symbol');
    const style = getComputedStyle(symbol);
    return {
      url: location.href, lang: document.documentElement.lang, secure: window.isSecureContext,
      shownScreens: [...root.children].filter((c) => !c.hidden).map((c) => c.id), symbolWidth: style.width,
      color: style.color, animation: style.animationDuration + ' ' + style.animationTimingFunction,
      background: getComputedStyle(document.body).backgroundColor,
      scripts: [...document.scripts].map((s) => s.type + ' ' + new URL(s.src).pathname),
    };
  )js");
  EXPECT_EQ(dom["url"], "velantrix://localhost/index.html");
  EXPECT_EQ(dom["lang"], "de");
  EXPECT_EQ(dom["secure"], true);
  // Exactly one child of #root may be unhidden, and it must be the loading screen.
  EXPECT_EQ(dom["shownScreens"], Json::array({"loading-screen"}));
  EXPECT_EQ(dom["symbolWidth"], "40px");
  EXPECT_EQ(dom["color"], "rgb(13, 108, 242)") << "primary hsl(215 90% 50%)";
  EXPECT_EQ(dom["animation"], "8s linear");
  EXPECT_EQ(dom["background"], "rgb(248, 250, 252)") << "background hsl(210 40% 98%)";
  // Exactly one script is allowed: a module whose file name carries an 8-character hash drawn from
  // letters, digits, '_' and '-'.
  ASSERT_EQ(dom["scripts"].size(), 1u);
  EXPECT_TRUE(std::regex_match(dom["scripts"][0].get<std::string>(),
                               std::regex("module /assets/index-[A-Za-z0-9_-]{8}\\.js")))
      << dom["scripts"];

  // What the operator sees, kept as an artefact of the run.
  const fs::path shot = fs::path(VX_BINARY_DIR) / "tests" / "artifacts" / "desktop_window_loading.png";
  // The artifacts directory may not exist yet on a fresh build tree. write_file needs it first.
  fs::create_directories(shot.parent_path());
  write_file(shot, page_->screenshot_png());
  GError* error = nullptr;
  // The screenshot is read back from disk, so the pixels checked are those of the saved artefact.
  GdkPixbuf* image = gdk_pixbuf_new_from_file(shot.c_str(), &error);
  ASSERT_NE(image, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(image), 800);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 600);
  // Two opposite corners are checked against the page background rgb(248, 250, 252), so the page
  // fills the whole 800x600 capture.
  const Rgb background{248, 250, 252};
  EXPECT_EQ(pixel(image, 5, 5), background);
  EXPECT_EQ(pixel(image, 795, 595), background);
  // Somewhere in the 40 px box at the centre the symbol is drawn in the primary colour.
  int primary = 0;
  // Scans the 40x40 box centred on (400, 300), that is x 380..419 and y 280..319, 1600 pixels in
  // all. It counts those close to the primary rgb(13, 108, 242). The symbol turns and its edges
  // blend, so the test asks for more than 20 matches rather than one exact pixel.
  for (int y = 280; y < 320; ++y)
    for (int x = 380; x < 420; ++x) {
      Rgb p = pixel(image, x, y);
      primary += (p.b > 200 && p.r < 60 && p.g > 80 && p.g < 140);
    }
  EXPECT_GT(primary, 20) << "the circular arrows in the primary colour";
  g_object_unref(image);

  // Back to what the bridge shows.
  Json screen = page_->execute_async(R"js(
    const done = arguments[0];
    window.velantrix.act('getState').then((state) => {
      window.__velantrixDeliver('bridge-state', state);
      done(document.body.dataset.screen);
    });
  )js");
  // Redelivering the unchanged state must leave the loading screen. With the unpaired state the
  // body's data-screen becomes "pairing".
  EXPECT_EQ(screen, "pairing");
}

TEST_F(DesktopWindowTest, PageCallsHostCommandsAndGetsTheirErrorsUnchanged) {
  TempDir dir;
  // Neither "neu" nor "eingang" exists yet. That the watcher command creates both shows it really
  // ran in the host process.
  const fs::path inbox = dir / "neu" / "eingang";
  Json started = invoke(*page_, "start_directory_watcher", {{"path", inbox.string()}});
  EXPECT_EQ(started, Json({{"ok", nullptr}}));
  EXPECT_TRUE(fs::is_directory(inbox)) << "the command ran in the host";

  // The content starts with a NUL byte, so the length 4 is passed explicitly. Without it the
  // string would end at the first byte.
  write_file(dir / "anhang.bin", std::string("\x00\x01\xff\n", 4));
  // The file's bytes reach the page as a JSON array of numbers 0..255.
  EXPECT_EQ(invoke(*page_, "read_binary_file", {{"path", (dir / "anhang.bin").string()}}),
            Json({{"ok", {0, 1, 255, 10}}}));

  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  // The failure kinds covered are a missing file, an unknown name, a name differing only in case,
  // a missing argument and a wrong argument type. Each host error text must reach the page as a
  // plain string, word for word.
  const Case cases[] = {
      {"read_binary_file", {{"path", (dir / "fehlt.bin").string()}}, "No such file or directory (os error 2)"},
      {"x", Json::object(), "command x not found"},
      {"Start_directory_watcher", {{"path", inbox.string()}}, "command Start_directory_watcher not found"},
      {"read_gdt_file", {{"encoding", "IBM850"}},
       "invalid args `path` for command `read_gdt_file`: command read_gdt_file missing required key path"},
      {"start_directory_watcher", {{"path", 5}},
       "invalid args `path` for command `start_directory_watcher`: invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    Json outcome = invoke(*page_, c.name, c.args);
    EXPECT_EQ(outcome, Json({{"failed", c.error}, {"type", "string"}})) << c.name;
  }

  // The raw channel: a message that is not a call is refused, not dispatched.
  Json raw = page_->execute_async(R"js(
    const done = arguments[0];
    window.webkit.messageHandlers.velantrix.postMessage('x').then((v) => done({ ok: v }), (e) => done({ failed: String(e) }));
  )js");
  // A bare string is not a call. The promise must reject, and only the presence of "failed" is
  // checked.
  EXPECT_TRUE(raw.contains("failed")) << raw;
}

TEST_F(DesktopWindowTest, CallsSentTogetherAreAnsweredInOrder) {
  TempDir dir;
  // All ten calls are issued before any answer arrives, alternating a real command with an unknown
  // one. seen records the order in which the promises settle.
  Json order = page_->execute_async(R"js(
    const [base, done] = arguments;
    const seen = [];
    const calls = [];
    for (let i = 0; i < 5; i++) {
      calls.push(window.velantrix.invoke('start_directory_watcher', { path: base + '/d' + i }).then(() => seen.push(i)));
      calls.push(window.velantrix.invoke('nope' + i, {}).catch(() => seen.push('e' + i)));
    }
    Promise.all(calls).then(() => done(seen));
  )js",
                                    Json::array({dir.path().string()}));
  // Expected 0, e0, 1, e1 ... 4, e4. Answers follow the sending order whether a call succeeds or
  // fails.
  Json expected = Json::array();
  for (int i = 0; i < 5; ++i) {
    expected.push_back(i);
    expected.push_back("e" + std::to_string(i));
  }
  EXPECT_EQ(order, expected);
}

TEST_F(DesktopWindowTest, HostEventsReachThePageListeners) {
  TempDir dir;
  // A listener, then the watcher (a real event source of the host) on an empty directory.
  Json ready = page_->execute_async(R"js(
    const [path, done] = arguments;
    window.__seen = [];
    window.__stop = window.velantrix.listen('gdt-file-created', (p) => window.__seen.push(p));
    window.velantrix.invoke('start_directory_watcher', { path }).then(() => done('ok'), (e) => done(e));
  )js",
                                    Json::array({dir.path().string()}));
  // The listener is installed before the watcher starts, so the first created file cannot be
  // missed.
  ASSERT_EQ(ready, "ok");

  // The name carries a space and an umlaut. The event must carry the path exactly as written.
  const std::string name = "Müller 1.gdt";
  write_file(dir / name, "01380006301\r\n");
  // Polls every 50 ms inside the page until the listener has something. The wait is bounded only
  // by the session's script timeout.
  Json seen = page_->execute_async(R"js(
    const done = arguments[0];
    const poll = () => (window.__seen.length ? done(window.__seen) : setTimeout(poll, 50));
    poll();
  )js");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0], (dir / name).string());

  // Without a listener the event is lost, not queued for later.
  page_->execute("window.__stop(); window.__seen = [];");
  write_file(dir / "b.gdt", "x");
  // Gives the watcher 1.5 s to report b.gdt while no listener exists. A fresh listener then waits
  // 0.5 s and must receive nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  page_->execute("window.__stop = window.velantrix.listen('gdt-file-created', (p) => window.__seen.push(p));");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(page_->execute("return window.__seen;"), Json::array());
}

TEST_F(DesktopWindowTest, LoopbackEndpointAndHotkeyRunBesideTheWindow) {
  // --noproxy keeps a proxy in the environment from handling the loopback request. --max-time
  // keeps a dead endpoint from hanging the test.
  ProcessResult ping = run_process(
      {"curl", "-s", "--noproxy", "*", "--max-time", "10", "http://127.0.0.1:" + std::to_string(loopback_port_) + "/ping"});
  EXPECT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_NE(ping.out.find(R"("status":"connected")"), std::string::npos) << ping.out;

  // The hotkey pressed on the display reaches the page as trigger-paste-shortcut (no payload).
  page_->execute(R"js(
    window.__pressed = [];
    window.velantrix.listen('trigger-paste-shortcut', (p) => window.__pressed.push(p === null ? 'null' : p));
  )js");
  // A real key event on the X display, not a page-side simulation.
  ProcessResult press = run_process({"xdotool", "key", "ctrl+alt+v"});
  ASSERT_EQ(press.exit_code, 0) << press.err;
  Json pressed = page_->execute_async(R"js(
    const done = arguments[0];
    const poll = () => (window.__pressed.length ? done(window.__pressed) : setTimeout(poll, 50));
    poll();
  )js");
  // The listener maps a null payload to the string 'null', so this confirms exactly one event with
  // no payload.
  EXPECT_EQ(pressed, Json::array({"null"}));
}

TEST_F(DesktopWindowTest, PageActionsReachTheControllerAndItsStateComesBack) {
  // Posts raw action messages instead of invoke. Each answer is {ok: true} or {ok: false, error}.
  // The state change arrives separately on bridge-state and is polled for.
  Json seen = page_->execute_async(R"js(
    const done = arguments[0];
    const send = (message) => window.webkit.messageHandlers.velantrix.postMessage(message);
    const pushed = [];
    window.velantrix.listen('bridge-state', (state) => pushed.push(state));
    (async () => {
      const state = await send({ action: 'getState' });
      const answer = await send({ action: 'showEmailLogin', value: true });
      const unknown = await send({ action: 'fliegen' });
      const poll = () => {
        const login = pushed.find((s) => s.showEmailLogin);
        if (login) done({ state, answer, unknown, login });
        else setTimeout(poll, 50);
      };
      poll();
    })();
  )js");
  EXPECT_EQ(seen["state"]["version"], "2.6.0") << seen;
  EXPECT_EQ(seen["state"]["settings"]["gdtEncoding"], "IBM850");
  EXPECT_EQ(seen["state"]["isPaired"], false);
  EXPECT_EQ(seen["answer"], (Json{{"ok", true}}));
  EXPECT_EQ(seen["unknown"], (Json{{"ok", false}, {"error", "Unbekannte Aktion: fliegen"}}));
  EXPECT_EQ(seen["login"]["screen"], "login");
  // Turns the e-mail login back off, because the shared page would otherwise start the next test
  // on the login screen.
  page_->execute_async(R"js(
    const done = arguments[0];
    window.webkit.messageHandlers.velantrix.postMessage({ action: 'showEmailLogin', value: false }).then(done);
  )js");
}

// Starting the window again (the menu entry, the autostart of a second login) brings the running
// one to the front instead of ending with a line on stderr nobody sees.
TEST_F(DesktopWindowTest, ASecondStartBringsTheRunningWindowToTheFront) {
  // Treats an exit code of 0 from the search as a visible match.
  auto visible = [] {
    return run_process({"xdotool", "search", "--onlyvisible", "--name", "^Velantrix PVS Bridge$"}).exit_code == 0;
  };
  ASSERT_TRUE(visible());
  // Hidden, as a window minimised to the panel is.
  ProcessResult hidden =
      run_process({"xdotool", "search", "--onlyvisible", "--name", "^Velantrix PVS Bridge$", "windowunmap", "--sync"});
  ASSERT_EQ(hidden.exit_code, 0) << hidden.err;
  ASSERT_FALSE(visible());

  ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  // A second bridge process with default arguments. It must exit 0 with nothing on stderr.
  ProcessResult second = run_bridge({}, options);
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.err, "");
  bool shown = false;
  // Polls up to 100 times at 100 ms, about 10 s. The assignment in the condition stops the loop at
  // the first visible check.
  for (int i = 0; i < 100 && !(shown = visible()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(shown) << "the running window did not come back";
  EXPECT_EQ(page_->title(), "Velantrix PVS Bridge") << "the first window still runs";
}

// Uses its own session, because closing the shared page would break the suite's other tests.
TEST(DesktopWindow, ClosingTheWindowEndsTheProcess) {
  WebDriverSession page;
  ASSERT_GT(page.app_pid(), 0);
  ASSERT_TRUE(process_alive(page.app_pid()));
  page.close_window();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (process_alive(page.app_pid()) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(process_alive(page.app_pid()));
}

// Uses its own session, started while port 12480 is held. The shared suite session received a free
// port instead.
TEST(DesktopWindow, StartsAndWorksWhileTheLoopbackPortIsTaken) {
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(12480);
  // Either this test holds the port now, or another program already does: both are the case
  // under test.
  if (bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) listen(holder, 1);

  WebDriverSession page;
  EXPECT_EQ(page.title(), "Velantrix PVS Bridge");
  TempDir dir;
  EXPECT_EQ(invoke(page, "start_directory_watcher", {{"path", (dir / "in").string()}}), Json({{"ok", nullptr}}));
  EXPECT_TRUE(fs::is_directory(dir / "in"));
  // Only EXPECT checks come before this line, so a failing check still closes the holding socket.
  close(holder);
}

TEST(DesktopWindow, WithoutAWindowSystemStopsWithAMessageNamingTheCause) {
  struct Case {
    std::string display, german, english;
  };
  // One case has no display at all and one has a display number that cannot be reached.
  // WAYLAND_DISPLAY is emptied in both.
  const Case cases[] = {
      {"", "DISPLAY ist nicht gesetzt", "DISPLAY is not set"},
      {":4711", "„:4711“ nicht erreichbar", "\":4711\" cannot be reached"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.env = {{"DISPLAY", c.display}, {"WAYLAND_DISPLAY", ""}};
    ProcessResult result = run_bridge({}, options);
    // Exit code 1. The message must name the cause in both German and English.
    EXPECT_EQ(result.exit_code, 1) << c.display;
    EXPECT_NE(result.err.find(c.german), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.english), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace vx::test
