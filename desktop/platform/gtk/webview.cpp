// The webview of a window: the global scripts, transparency, and the navigation and new-window
// callbacks of its window.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"

namespace platform::gtk {
namespace {

using backend::WindowState;

std::optional<Url> target_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return std::nullopt;
  auto url = Url::parse(uri);
  if (!url) return std::nullopt;
  return *url;
}

// No window is ever opened for a page: the window's callback hears of the request instead.
void report_new_window(WindowState& window, WebKitNavigationAction* action) {
  const auto target = target_of(action);
  if (target && window.options.on_new_window) {
    window.options.on_new_window(*target, NewWindowFeatures{});
  }
}

gboolean decide_policy(WindowState& window, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    report_new_window(window, action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const auto target = target_of(action);
  if (!target) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (window.options.on_navigation && !window.options.on_navigation(*target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void make_background_transparent(WebKitWebView* webview) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(webview, &clear);
}

}  // namespace

void install_global_scripts(backend::Application& app) {
  if (!app.context.global_script_object) return;
  for (const std::string_view script : app.context.global_scripts) {
    const std::string source(script);
    auto user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(app.content_manager.get(), user_script);
    webkit_user_script_unref(user_script);
  }
}

WebKitWebView* create_webview(backend::Application& app,
                              const std::shared_ptr<backend::WindowState>& window) {
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "user-content-manager",
      app.content_manager.get(), "settings", app.web_settings.get(), nullptr));
  if (window->options.transparent || window->options.effect) make_background_transparent(webview);

  const std::weak_ptr<WindowState> weak = window;
  connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      webview, "decide-policy",
      [weak](WebKitWebView*, WebKitPolicyDecision* decision,
             WebKitPolicyDecisionType type) -> gboolean {
        auto window = weak.lock();
        return window ? decide_policy(*window, decision, type) : FALSE;
      });
  // window.open() and target=_blank links that were not stopped as a new-window action.
  connect<GtkWidget*(WebKitWebView*, WebKitNavigationAction*)>(
      webview, "create", [weak](WebKitWebView*, WebKitNavigationAction* action) -> GtkWidget* {
        if (auto window = weak.lock()) report_new_window(*window, action);
        return nullptr;
      });
  return webview;
}

}  // namespace platform::gtk
