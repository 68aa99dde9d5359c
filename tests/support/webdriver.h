#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vx::test {

// Drives the bridge's real window through WebKitWebDriver (plain W3C WebDriver over HTTP).
// The driver starts `velantrix-bridge --automation` itself; the application inherits the
// driver's environment, to which `env` is added. Needs an X display (tests/gui, tests/e2e).
class WebDriverSession {
 public:
  using Json = nlohmann::json;

  explicit WebDriverSession(const std::map<std::string, std::string>& env = {},
                            const std::vector<std::string>& app_args = {});
  ~WebDriverSession();
  WebDriverSession(const WebDriverSession&) = delete;
  WebDriverSession& operator=(const WebDriverSession&) = delete;

  // Runs a script in the page and returns its value (`return …`).
  Json execute(const std::string& script, const Json& args = Json::array());
  // Runs a script whose last argument is the completion callback and returns what it passed.
  Json execute_async(const std::string& script, const Json& args = Json::array());

  // The element a CSS selector finds (its WebDriver id); throws when there is none.
  std::string element(const std::string& css);
  // Operator input through the driver: a real click, keystrokes into an element (WebDriver key
  // codes such as "\uE007" for Enter), and emptying a field.
  void click(const std::string& css);
  void type(const std::string& css, const std::string& text);
  void clear(const std::string& css);
  // Presses and releases each key of `keys` in turn on whatever has the focus (WebDriver key
  // codes, e.g. "\uE004" for Tab).
  void press_keys(const std::string& keys);
  // Evaluates a JavaScript expression in the page every 50 ms until it is truthy and returns
  // its value; throws with the last value when `timeout` passes first.
  Json wait_for(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  std::string title();
  Json window_rect();  // {"x","y","width","height"}
  // Asks for a new outer size, as a user dragging the window's edge would.
  void set_window_size(int width, int height);
  std::string screenshot_png();
  // Asks the application to close its window (as the window's close button would).
  void close_window();

  // The application process that the driver started (0 when it cannot be found).
  pid_t app_pid() const { return app_pid_; }

  // One WebDriver command; throws std::runtime_error with the driver's error on failure.
  Json command(const std::string& method, const std::string& path, const Json& body = nullptr,
               std::chrono::seconds timeout = std::chrono::seconds(120));

 private:
  pid_t driver_pid_ = 0;
  pid_t app_pid_ = 0;
  int port_ = 0;
  std::string session_;
};

// True while a process with this id exists and is not a zombie.
bool process_alive(pid_t pid);

}  // namespace vx::test
