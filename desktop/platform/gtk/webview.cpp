// The webview of a window: the global scripts, transparency, and the navigation and new-window
// callbacks of its window.

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/base/diagnostics.h"
#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"

namespace platform::gtk {
namespace {

using backend::WindowState;

// A page whose web process ends at once would otherwise be reloaded without end.
constexpr std::size_t kCrashReloadsPerMinute = 3;
constexpr auto kCrashReloadSpan = std::chrono::minutes(1);
// Frames of a page may start many loads at once.
constexpr std::size_t kAwaitedResponses = 64;

std::optional<Url> target_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return std::nullopt;
  auto url = Url::parse(uri);
  if (!url) return std::nullopt;
  return *url;
}

NavigationCause cause_of(WebKitNavigationAction* action) {
  return webkit_navigation_action_is_user_gesture(action) ? NavigationCause::UserAction
                                                          : NavigationCause::Page;
}

// No window is ever opened for a page: the window's callback hears of the request instead.
void report_new_window(WindowState& window, WebKitNavigationAction* action) {
  const auto target = target_of(action);
  if (target && window.options.on_new_window) {
    window.options.on_new_window(*target, NewWindowFeatures{.cause = cause_of(action)});
  }
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// As the engine reads the header: the disposition type before any parameter, in any case.
bool is_attachment(WebKitURIResponse* response) {
  constexpr std::string_view kAttachment = "attachment";
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* value =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  if (!value) return false;
  const std::string_view full(value);
  const auto type = trimmed(full.substr(0, full.find(';')));
  return type.size() == kAttachment.size() &&
         g_ascii_strncasecmp(type.data(), kAttachment.data(), kAttachment.size()) == 0;
}

// Navigations that the network answers; all others never reach a response decision.
bool gets_a_response(const Url& url) {
  return url.scheme() == "http" || url.scheme() == "https";
}

void await_response(WindowState& window, const Url& target, NavigationCause cause) {
  auto& awaiting = window.awaiting_response;
  // Loads that the engine drops before an answer leave their entry behind.
  if (awaiting.size() >= kAwaitedResponses) awaiting.pop_front();
  awaiting.emplace_back(target.href(), cause);
}

// A redirected load is found under its first address no more; it counts as the page's own doing.
NavigationCause take_awaited(WindowState& window, std::string_view uri) {
  auto& awaiting = window.awaiting_response;
  for (auto entry = awaiting.rbegin(); entry != awaiting.rend(); ++entry) {
    if (entry->first == uri) {
      const auto cause = entry->second;
      awaiting.erase(std::next(entry).base());
      return cause;
    }
  }
  return NavigationCause::Page;
}

bool is_awaited(const WindowState& window, std::string_view uri) {
  return std::any_of(window.awaiting_response.begin(), window.awaiting_response.end(),
                     [uri](const auto& entry) { return entry.first == uri; });
}

// The windows never download: what a view cannot show, or what its server marks as a file to
// save, is not loaded at all. Of the rest, only the window's own page is the window's navigation:
// a frame inside it loads in place.
gboolean decide_response(WindowState& window, WebKitPolicyDecision* decision) {
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const char* request_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const auto cause = take_awaited(window, request_uri ? request_uri : "");
  if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) ||
      (response && is_attachment(response))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!window.options.on_navigation ||
      !webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    return FALSE;
  }
  const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
  auto target = Url::parse(uri ? uri : "");
  if (!target) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!gets_a_response(*target)) return FALSE;  // judged at its navigation action
  if (!window.options.on_navigation(*target, cause)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A navigation of the window's own page that the network never answered (an unknown host, a
// refused connection) is judged here instead: a refused one leaves the page as it was, without
// an error page.
gboolean judge_failed_load(WindowState& window, WebKitLoadEvent event, const char* failing_uri,
                           GError* error) {
  if (event != WEBKIT_LOAD_STARTED || !failing_uri) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!is_awaited(window, failing_uri)) return FALSE;
  const auto cause = take_awaited(window, failing_uri);
  auto target = Url::parse(failing_uri);
  if (!target || !window.options.on_navigation) return FALSE;
  return window.options.on_navigation(*target, cause) ? FALSE : TRUE;
}

gboolean decide_policy(WindowState& window, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(window, decision);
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
  // The engine does not say here whether the window's page or a frame inside it navigates; the
  // response does.
  if (window.options.on_navigation && gets_a_response(*target)) {
    await_response(window, *target, cause_of(action));
    return FALSE;
  }
  if (window.options.on_navigation && !window.options.on_navigation(*target, cause_of(action))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

std::string describe(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "it crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "it was ended on request";
  }
  return "for an unknown reason";
}

// The view shows its last frame, frozen, until it loads again: its page is loaded anew, a few
// times a minute at most.
void reload_after_web_process_end(WindowState& window, WebKitWebProcessTerminationReason reason) {
  const auto now = std::chrono::steady_clock::now();
  auto& reloads = window.crash_reloads;
  while (!reloads.empty() && now - reloads.front() >= kCrashReloadSpan) reloads.pop_front();
  if (reloads.size() >= kCrashReloadsPerMinute) {
    write_diagnostic("[lumivale] the page's web process ended (" + describe(reason) + ") " +
                     std::to_string(reloads.size() + 1) +
                     " times within a minute; the page is not reloaded again");
    return;
  }
  reloads.push_back(now);
  write_diagnostic("[lumivale] the page's web process ended (" + describe(reason) + "); reloading");
  const char* current = webkit_web_view_get_uri(window.webview);
  load_program_page(window, current ? current : window.options.url.href());
}

void make_background_transparent(WebKitWebView* webview) {
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(webview, &clear);
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  // A download that the engine starts by itself (a link with a download attribute) is cancelled,
  // and again when it asks where to write, in case it was not under way yet at the start.
  connect<void(WebKitWebContext*, WebKitDownload*)>(
      context, "download-started", [](WebKitWebContext*, WebKitDownload* download) {
        connect<gboolean(WebKitDownload*, char*)>(download, "decide-destination",
                                                  [](WebKitDownload* download, char*) -> gboolean {
                                                    webkit_download_cancel(download);
                                                    return TRUE;
                                                  });
        webkit_download_cancel(download);
      });
}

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

void load_program_page(backend::WindowState& window, const std::string& url) {
  window.program_load = url;
  webkit_web_view_load_uri(window.webview, url.c_str());
}

WebKitWebView* create_webview(backend::Application& app,
                              const std::shared_ptr<backend::WindowState>& window) {
  // Without compositing WebKit paints the transparent parts of a page opaque, over the window's
  // own fill: a see-through window keeps WebKit's own rendering path.
  const bool see_through = window->options.transparent || window->options.effect;
  WebKitSettings* settings =
      see_through ? app.see_through_web_settings.get() : app.web_settings.get();
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "user-content-manager",
      app.content_manager.get(), "settings", settings, nullptr));
  if (see_through) make_background_transparent(webview);

  const std::weak_ptr<WindowState> weak = window;
  connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      webview, "decide-policy",
      [weak](WebKitWebView*, WebKitPolicyDecision* decision,
             WebKitPolicyDecisionType type) -> gboolean {
        auto window = weak.lock();
        return window ? decide_policy(*window, decision, type) : FALSE;
      });
  connect<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(
      webview, "load-failed",
      [weak](WebKitWebView*, WebKitLoadEvent event, char* failing_uri, GError* error) -> gboolean {
        auto window = weak.lock();
        return window ? judge_failed_load(*window, event, failing_uri, error) : FALSE;
      });
  connect<void(WebKitWebView*, WebKitWebProcessTerminationReason)>(
      webview, "web-process-terminated",
      [weak](WebKitWebView*, WebKitWebProcessTerminationReason reason) {
        if (auto window = weak.lock(); window && !window->closed) {
          reload_after_web_process_end(*window, reason);
        }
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
