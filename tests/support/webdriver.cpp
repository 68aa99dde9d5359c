/*
 * Starts WebKitWebDriver in a process group of its own on a free loopback port, waits until it
 * reports ready, and opens a W3C WebDriver session whose browser binary is the bridge executable.
 * Every action is a JSON request sent through command to a path under /session/<id>. command
 * throws on transport errors, unparsable answers and WebDriver error objects. The destructor
 * deletes the session and then kills the whole group. The /proc helpers find the application's
 * process among the driver's children and tell whether a pid still runs.
 */
#include "tests/support/webdriver.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/process.h"

namespace vx::test {

namespace {

// A libcurl write callback must return the full size it was given, or the transfer is aborted.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A missing file yields an empty string rather than an error, since a process can vanish between
// listing /proc and reading it.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// Parent pid and command line of a process, from /proc.
bool process_info(pid_t pid, pid_t* parent, std::vector<std::string>* argv) {
  const std::filesystem::path dir = "/proc/" + std::to_string(pid);
  std::string stat = read_text(dir / "stat");
  // The command name in stat is in parentheses and may contain spaces or ')', so parsing starts
  // after the last ')': "12 (a b) S 7 ..." leaves "S 7 ...", giving state S and parent 7.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  rest >> state >> *parent;
  std::string cmdline = read_text(dir / "cmdline");
  argv->clear();
  // cmdline separates arguments with NUL and ends with one: "a\0b\0" gives {"a", "b"}, and an
  // empty file gives no arguments.
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    argv->push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

pid_t find_child_running(pid_t parent_pid, const std::string& exe) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit entries in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name), parent = 0;
    std::vector<std::string> argv;
    if (!process_info(pid, &parent, &argv) || parent != parent_pid || argv.empty()) continue;
    // This returns the first child whose argv[0] equals exe exactly, or 0 when none does.
    if (argv[0] == exe) return pid;
  }
  return 0;
}

std::string base64_decode(const std::string& text) {
  // EVP_DecodeBlock counts padding as output bytes, so the '=' count is subtracted: an 8-character
  // input ending in "==" gives n = 6 and 4 real bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("screenshot is not base64");
  size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

bool process_alive(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  // The field after ") " is the state. A zombie (Z) has exited without being reaped and counts as
  // not alive, and a missing entry gives false.
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

WebDriverSession::WebDriverSession(const std::map<std::string, std::string>& env,
                                   const std::vector<std::string>& app_args) {
  // The port is chosen before fork, so both the driver's arguments and command() use the same one.
  port_ = free_port();
  driver_pid_ = fork();
  if (driver_pid_ < 0) throw std::runtime_error("fork failed");
  if (driver_pid_ == 0) {
    // A process group of its own, so the driver, the application and its web processes can be
    // ended together.
    setpgid(0, 0);
    // Sanitized builds: the one known false report of the window (see the file).
    const char* ubsan = std::getenv("UBSAN_OPTIONS");
    // Existing UBSAN_OPTIONS are kept and the suppressions file is appended after ':'.
    const std::string suppressions =
        std::string(ubsan && *ubsan ? std::string(ubsan) + ":" : "") + "suppressions=" VX_SOURCE_DIR
        "/tests/support/ubsan_window.supp";
    setenv("UBSAN_OPTIONS", suppressions.c_str(), 1);
    // The caller's variables are set last, so they win over anything set above, UBSAN_OPTIONS
    // included.
    for (const auto& [key, value] : env) setenv(key.c_str(), value.c_str(), 1);
    const std::string port = "--port=" + std::to_string(port_);
    execl("/usr/bin/WebKitWebDriver", "WebKitWebDriver", port.c_str(), "--host=127.0.0.1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // setpgid is called in both parent and child, so the group exists whichever runs first, before
  // the parent may signal -driver_pid_.
  setpgid(driver_pid_, driver_pid_);

  // Wait for the driver to answer.
  for (int i = 0;; ++i) {
    // Errors are expected while the driver is still starting and are swallowed. There are 202
    // attempts with 50 ms sleeps, each allowing up to 2 s for the request.
    try {
      if (command("GET", "/status", nullptr, std::chrono::seconds(2))["ready"] == true) break;
    } catch (const std::exception&) {
    }
    if (i > 200) throw std::runtime_error("WebKitWebDriver does not answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  Json caps = {{"capabilities",
                {{"alwaysMatch",
                  {{"webkitgtk:browserOptions", {{"binary", VX_BRIDGE_EXE}, {"args", app_args}}}}}}}};
  // Creating the session starts the application, so this request gets 180 s.
  Json session = command("POST", "/session", caps, std::chrono::seconds(180));
  session_ = session.at("sessionId").get<std::string>();
  // Asynchronous scripts that wait for the bridge (a poll of the backend, an export) may take
  // longer than the default 30 s.
  command("POST", "/session/" + session_ + "/timeouts", {{"script", 300000}});
  // This is 0 when no matching child is found, and the destructor then skips the direct kill.
  app_pid_ = find_child_running(driver_pid_, VX_BRIDGE_EXE);
}

WebDriverSession::~WebDriverSession() {
  // The session is deleted first so the driver can close the application itself. Failures are
  // ignored so the destructor cannot throw.
  if (!session_.empty()) {
    try {
      command("DELETE", "/session/" + session_, nullptr, std::chrono::seconds(10));
    } catch (const std::exception&) {
    }
  }
  if (driver_pid_ > 0) {
    // A negative pid signals the whole group: SIGTERM, then SIGKILL to the application and the
    // group right away. Only the driver is reaped here.
    kill(-driver_pid_, SIGTERM);
    if (app_pid_ > 0) kill(app_pid_, SIGKILL);
    kill(-driver_pid_, SIGKILL);
    waitpid(driver_pid_, nullptr, 0);
  }
}

WebDriverSession::Json WebDriverSession::command(const std::string& method, const std::string& path, const Json& body,
                                                 std::chrono::seconds timeout) {
  // Each command uses its own curl handle, so no connection is reused between requests.
  CURL* curl = curl_easy_init();
  std::string url = "http://127.0.0.1:" + std::to_string(port_) + path;
  // A null body becomes an empty payload, and only POST sends a payload at all.
  std::string response, payload = body.is_null() ? "" : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(timeout.count()));
  // "*" keeps any proxy settings in the environment from routing loopback requests.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  CURLcode rc = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) throw std::runtime_error(method + " " + path + ": " + curl_easy_strerror(rc));
  // With exceptions off, malformed JSON comes back as a discarded value and is reported together
  // with the raw response.
  Json answer = Json::parse(response, nullptr, false);
  if (answer.is_discarded() || !answer.contains("value"))
    throw std::runtime_error(method + " " + path + ": unexpected answer " + response);
  const Json& value = answer["value"];
  // A WebDriver error is an object in value with an "error" field; "message" may be missing.
  if (value.is_object() && value.contains("error"))
    throw std::runtime_error(method + " " + path + ": " + value["error"].get<std::string>() + ": " +
                             value.value("message", ""));
  return value;
}

WebDriverSession::Json WebDriverSession::execute(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}});
}

WebDriverSession::Json WebDriverSession::execute_async(const std::string& script, const Json& args) {
  return command("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}});
}

std::string WebDriverSession::element(const std::string& css) {
  Json found = command("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
  // The W3C element reference key.
  return found.at("element-6066-11e4-a52e-4f735466cecf").get<std::string>();
}

void WebDriverSession::click(const std::string& css) {
  // An empty object, not null, so the POST carries the body "{}".
  command("POST", "/session/" + session_ + "/element/" + element(css) + "/click", Json::object());
}

void WebDriverSession::type(const std::string& css, const std::string& text) {
  command("POST", "/session/" + session_ + "/element/" + element(css) + "/value", {{"text", text}});
}

void WebDriverSession::clear(const std::string& css) {
  command("POST", "/session/" + session_ + "/element/" + element(css) + "/clear", Json::object());
}

void WebDriverSession::press_keys(const std::string& keys) {
  Json steps = Json::array();
  // One step per UTF-8 character.
  for (size_t i = 0; i < keys.size();) {
    // The lead byte gives the length: 0xC0–0xDF gives 2 and 0xE0–0xEF gives 3 (a lead of 0xE2
    // takes 3 bytes). Every other byte counts as one.
    size_t length = 1;
    const auto lead = static_cast<unsigned char>(keys[i]);
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    const std::string key = keys.substr(i, length);
    steps.push_back({{"type", "keyDown"}, {"value", key}});
    steps.push_back({{"type", "keyUp"}, {"value", key}});
    i += length;
  }
  command("POST", "/session/" + session_ + "/actions",
          {{"actions", Json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", steps}}})}});
}

WebDriverSession::Json WebDriverSession::wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
  // The page checks the expression every 50 ms until it gives a truthy value; a throw counts as
  // not yet. At the deadline it returns the last value or the thrown text. The expression is
  // wrapped in parentheses so it is read as one expression.
  Json outcome = execute_async(R"js(
    const [expression, timeout, done] = arguments;
    const check = new Function('return (' + expression + ');');
    const until = Date.now() + timeout;
    const poll = () => {
      let value;
      try { value = check(); } catch (error) { value = { thrown: String(error) }; }
      if (value && !(typeof value === 'object' && 'thrown' in value)) done({ value });
      else if (Date.now() > until) done({ timedOut: value === undefined ? null : value });
      else setTimeout(poll, 50);
    };
    poll();
  )js",
                               Json::array({expression, timeout.count()}));
  // A timedOut answer becomes an exception that shows the last value seen.
  if (outcome.contains("timedOut"))
    throw std::runtime_error("timed out waiting for " + expression + " (last value " + outcome["timedOut"].dump() + ")");
  return outcome["value"];
}

std::string WebDriverSession::title() { return command("GET", "/session/" + session_ + "/title").get<std::string>(); }

WebDriverSession::Json WebDriverSession::window_rect() { return command("GET", "/session/" + session_ + "/window/rect"); }

void WebDriverSession::set_window_size(int width, int height) {
  command("POST", "/session/" + session_ + "/window/rect", {{"width", width}, {"height", height}});
}

std::string WebDriverSession::screenshot_png() {
  // The screenshot arrives as base64 text and is returned as raw PNG bytes.
  return base64_decode(command("GET", "/session/" + session_ + "/screenshot").get<std::string>());
}

void WebDriverSession::close_window() { command("DELETE", "/session/" + session_ + "/window"); }

}  // namespace vx::test
