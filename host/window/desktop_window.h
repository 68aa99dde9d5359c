#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "host/commands/command_surface.h"
#include "host/commands/json.h"
#include "host/exec/command_executor.h"

namespace vx::host {

// The private origin the page is served from. A custom scheme answered from the embedded
// asset table; WebKit treats it as a secure context because it is registered as secure.
inline constexpr const char* kPageScheme = "velantrix";
inline constexpr const char* kPageOrigin = "velantrix://localhost";
inline constexpr const char* kPageUri = "velantrix://localhost/index.html";
// The page's message handler: window.webkit.messageHandlers.velantrix.postMessage({command, args})
// for a host command, postMessage({action, …}) for an operator action of the controller.
inline constexpr const char* kPageChannel = "velantrix";

inline constexpr const char* kWindowTitle = "Velantrix PVS Bridge";
inline constexpr int kWindowWidth = 800;
inline constexpr int kWindowHeight = 600;
inline constexpr int kWindowMinWidth = 800;
inline constexpr int kWindowMinHeight = 600;

// The one window "main": a GTK window holding the web view that shows the embedded page, and
// the page channel. Commands the page sends run through `commands` on `executor` (the GTK main
// loop), one at a time in arrival order; their results resolve the page's Promise, their error
// strings reject it. Construct and destroy on the GTK main thread after gtk_init.
class DesktopWindow {
 public:
  struct Options {
    // The process is driven by WebKitWebDriver (WEBKIT_INSPECTOR_SERVER is set): the web
    // context allows automation and the view is created as controlled by it.
    bool automation = false;
  };

  // An operator action of the page ({action: …}) for the bridge's controller; `answer` may be
  // called from any thread, once, with the value that resolves the page's Promise.
  using ActionHandler = std::function<void(Json action, std::function<void(Json answer)> answer)>;

  DesktopWindow(const CommandSurface& commands, CommandExecutor& executor, Options options);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Where the page's actions go. Set before show(); without it an action is refused.
  void set_action_handler(ActionHandler handler) { action_handler_ = std::move(handler); }

  // Shows the window, focused, and starts loading the page.
  void show();

  // Delivers a host event to the page's listeners. Callable from any thread; an event that
  // finds no listener in the page is lost.
  void emit(const std::string& name, const Json& payload);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);

  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void handle_action(Json action, WebKitScriptMessageReply* reply, JSCContext* js);

  const CommandSurface& commands_;
  CommandExecutor& executor_;
  Options options_;
  ActionHandler action_handler_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  bool page_loaded_ = false;
};

}  // namespace vx::host
