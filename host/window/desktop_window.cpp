/*
 * Builds the one GTK window around a WebKit view whose page is served from the private scheme and
 * embedded assets, and carries traffic both ways between that page and the bridge. A page message
 * enters through on_message and handle_message: an {action} goes to the action handler, while a
 * {command} is posted to the executor, dispatched through the CommandSurface and answered by
 * return_json. Host events travel the other way through emit as injected script. Navigation is
 * confined to the page's own origin. page_loaded_ is shared by the load and crash handlers, so a
 * crash before the first finished load ends the process and a later one reloads the page.
 */
#include "host/window/desktop_window.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "host/window/asset_table.h"

namespace vx::host {

namespace {

// The rejection text for a message that is neither an object with a string "action" nor one with a
// string "command".
constexpr std::string_view kInvalidMessage =
    "Ungültige Nachricht an das Programm: erwartet wird {command: Text, args: Objekt} oder {action: Text, …}.";
constexpr std::string_view kNoController = "Die Steuerung der Bridge ist nicht bereit.";

// Compact JSON with non-ASCII kept, since the text goes to the JSON parser rather than into a
// script; the replace handler swaps invalid UTF-8 in strings instead of throwing. The parsed
// value, created in the page's own JS context, resolves the Promise.
void return_json(WebKitScriptMessageReply* reply, JSCContext* js, const Json& value) {
  const std::string json = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  JSCValue* result = jsc_value_new_from_json(js, json.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
}

// The page's own address space: the private origin, plus the empty page WebDriver may show.
bool is_own_page(std::string_view uri) {
  const std::string prefix = std::string(kPageOrigin) + "/";
  return uri.starts_with(prefix) || uri == "about:blank";
}

void finish_request(WebKitURISchemeRequest* request, const AssetResponse& answer) {
  // g_bytes_new copies the body, so `answer` may go away once this returns; the stream and
  // response keep their own references, so the local ones are dropped after finishing.
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void set_application_info(WebKitAutomationSession* session) {
  unsigned major = 0, minor = 0, micro = 0;
  // The return value is ignored, so parts the version string lacks stay 0: "2.5" gives 2.5.0.
  std::sscanf(VX_BRIDGE_VERSION, "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kWindowTitle);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
}

// WebDriver's request for a new view gets the existing main view, so a session drives this window
// instead of opening another.
WebKitWebView* main_view_for_automation(WebKitAutomationSession*, gpointer view) { return WEBKIT_WEB_VIEW(view); }

}  // namespace

DesktopWindow::DesktopWindow(const CommandSurface& commands, CommandExecutor& executor, Options options)
    : commands_(commands), executor_(executor), options_(options) {
  // The page keeps nothing of its own (settings live in the bridge's settings file), so the web
  // view gets no cookie, cache or storage directory on disk.
  context_ = webkit_web_context_new_ephemeral();
  // The document-viewer model keeps caching to a minimum, which fits a page that is loaded once
  // from memory.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kPageScheme, &DesktopWindow::on_scheme_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context_), kPageScheme);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&DesktopWindow::on_automation_started), this);
  }

  content_manager_ = webkit_user_content_manager_new();
  // The null world name registers the handler in the page's default script world; connecting to
  // the detailed signal below means only messages on this channel reach on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_manager_, kPageChannel, nullptr);
  const std::string signal = std::string("script-message-with-reply-received::") + kPageChannel;
  g_signal_connect(content_manager_, signal.c_str(), G_CALLBACK(&DesktopWindow::on_message), this);

  WebKitSettings* settings = webkit_settings_new();
  // Page errors end up in the bridge's own output, where operators and tests see them.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A form and a log need no GPU. Without a usable GL driver (virtual machines, remote desktops,
  // Xvfb) accelerated compositing leaves the window blank; software drawing works everywhere.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // "is-controlled-by-automation" can only be given at construction, which is why the view is
  // built with g_object_new rather than a plain constructor.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                       content_manager_, "settings", settings, "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // Sinking the floating reference gives the window its own hold on the view, so view_ stays valid
  // until the destructor even after the container drops it.
  g_object_ref_sink(view_);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&DesktopWindow::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&DesktopWindow::on_web_process_terminated), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&DesktopWindow::on_load_changed), this);
  // window.close() in the page (or a WebDriver "close window") closes the window like its
  // close button does.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                     gtk_window_close(static_cast<DesktopWindow*>(self)->window_);
                   }),
                   this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // GTK owns new toplevels; this extra reference keeps window_ valid until the destructor has
  // destroyed it.
  g_object_ref_sink(window_);
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_role(window_, "main");
  gtk_window_set_title(window_, kWindowTitle);
  gtk_window_set_icon_name(window_, "velantrix-bridge");
  // Inner size in logical pixels; the position is left to the window manager.
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);
  // Below this the main screen's two columns (configuration form, activity log) get too narrow
  // for their fields and buttons.
  GdkGeometry minimum{};
  minimum.min_width = kWindowMinWidth;
  minimum.min_height = kWindowMinHeight;
  // Only GDK_HINT_MIN_SIZE is passed, so the other fields of `minimum` are ignored.
  gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_decorated(window_, TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
}

// Handlers are disconnected first because destroying the window can still emit signals whose data
// is this object. The window is destroyed, which removes the view from it, before the remaining
// references are dropped.
DesktopWindow::~DesktopWindow() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_manager_, this);
  g_signal_handlers_disconnect_by_data(context_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(window_);
  g_object_unref(view_);
  g_object_unref(content_manager_);
  g_object_unref(context_);
}

void DesktopWindow::show() {
  // Loading starts before the window is mapped; focus goes to the view so keystrokes reach the
  // page.
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_window_present(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void DesktopWindow::emit(const std::string& name, const Json& payload) {
  // ASCII-only JSON is also a valid script literal, whatever the payload holds.
  auto* script = new std::string("window.__velantrixDeliver && window.__velantrixDeliver(" +
                                 Json(name).dump(-1, ' ', true, Json::error_handler_t::replace) + ", " +
                                 payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ");");
  struct Delivery {
    WebKitWebView* view;
    std::string* script;
  };
  auto* delivery = new Delivery{WEBKIT_WEB_VIEW(g_object_ref(view_)), script};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* d = static_cast<Delivery*>(data);
        webkit_web_view_evaluate_javascript(d->view, d->script->c_str(), static_cast<gssize>(d->script->size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
        return G_SOURCE_REMOVE;
      },
      delivery,
      [](gpointer data) {
        auto* d = static_cast<Delivery*>(data);
        g_object_unref(d->view);
        delete d->script;
        delete d;
      });
}

// Only a parsable URI with host "localhost" reaches serve_asset with its path; anything else is
// answered with the plain-text "Nicht gefunden" body and AssetResponse's default status.
void DesktopWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  AssetResponse answer;
  answer.mime_type = "text/plain";
  answer.body = "Nicht gefunden";
  if (uri) {
    const char* host = g_uri_get_host(uri);
    if (host && std::string_view(host) == "localhost") answer = serve_asset(g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  finish_request(request, answer);
}

gboolean DesktopWindow::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<DesktopWindow*>(self)->handle_message(message, reply);
  // TRUE stops other handlers, so handle_message must answer the reply on every path, which it
  // does.
  return TRUE;
}

void DesktopWindow::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  char* text = jsc_value_to_json(message, 0);
  // With exceptions off, unparsable text yields a discarded value, which is not an object and is
  // rejected below.
  Json call = Json::parse(text ? text : "", nullptr, /*allow_exceptions=*/false);
  g_free(text);
  // The action check runs first, so a message carrying both a string "action" and a string
  // "command" is treated as an action.
  if (call.is_object() && call.contains("action") && call["action"].is_string()) {
    if (!action_handler_) {
      webkit_script_message_reply_return_error_message(reply, std::string(kNoController).c_str());
      return;
    }
    handle_action(std::move(call), reply, jsc_value_get_context(message));
    return;
  }
  if (!call.is_object() || !call.contains("command") || !call["command"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, std::string(kInvalidMessage).c_str());
    return;
  }
  std::string name = call["command"].get<std::string>();
  // A missing "args" becomes {}; a present one is passed on whatever its type.
  Json args = call.contains("args") ? call["args"] : Json::object();

  // The reply is answered later, on the command's turn in the main loop.
  webkit_script_message_reply_ref(reply);
  // The reply and the JS context are kept alive past this handler's return and are released inside
  // the posted task once it has answered. The task also captures this, so the window has to
  // outlive any queued commands.
  JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  executor_.post([this, name = std::move(name), args = std::move(args), reply, js] {
    auto result = commands_.dispatch(name, args);
    if (result.ok()) {
      return_json(reply, js, result.value());
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  });
}

void DesktopWindow::handle_action(Json action, WebKitScriptMessageReply* reply, JSCContext* context) {
  // The controller answers on its own thread; the reply goes back on the main loop.
  webkit_script_message_reply_ref(reply);
  JSCContext* js = JSC_CONTEXT(g_object_ref(context));
  // The answer callback only posts to the executor, so the reply and the context are touched on
  // the main loop whichever thread the controller calls from.
  action_handler_(std::move(action), [this, reply, js](Json answer) {
    executor_.post([reply, js, answer = std::move(answer)] {
      return_json(reply, js, answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  });
}

gboolean DesktopWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer) {
  // The page channel reaches files and the keyboard: no other page may ever be shown in this view.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A null URI is refused, as is every address outside is_own_page.
  if (uri && is_own_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void DesktopWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
  auto* window = static_cast<DesktopWindow*>(self);
  // A termination requested through the API was deliberate and needs no recovery.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!window->page_loaded_) {
    std::cerr << "Velantrix PVS Bridge: Die Webansicht konnte nicht gestartet werden (WebKit-Prozess beendet).\n"
                 "Velantrix PVS Bridge: the web view could not be started (WebKit process ended).\n";
    std::fflush(nullptr);
    // stdio is flushed first because _Exit runs no destructors or atexit handlers.
    std::_Exit(1);
  }
  // A crash later on: show the page again rather than leave the operator a blank window.
  std::cerr << "Die Anzeige wurde unerwartet beendet und wird neu geladen.\n";
  // Clearing the flag means a second crash, before the reload finishes, counts as a start-up
  // failure and ends the process.
  window->page_loaded_ = false;
  webkit_web_view_load_uri(view, kPageUri);
}

void DesktopWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // The flag is set only on FINISHED; a crash handler is the only place that clears it.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<DesktopWindow*>(self)->page_loaded_ = true;
}

void DesktopWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  set_application_info(session);
  // The view pointer itself is the signal's user data, which is what main_view_for_automation
  // returns.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&main_view_for_automation),
                   static_cast<DesktopWindow*>(self)->view_);
}

}  // namespace vx::host
