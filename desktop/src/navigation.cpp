#include "navigation.h"

#include "app_state.h"
#include "platform/base/diagnostics.h"
#include "platform/shell/local_pages.h"
#include "server_address.h"

void load_main_page(const platform::AppHandle& app) {
  std::optional<platform::Url> server;
  {
    auto& state = app.state<AppState>();
    std::lock_guard guard(state.lock);
    server = state.server;
  }
  navigate_main(app, server ? dashboard_url(*server) : local_page_url(app, "setup.html"));
}

platform::Url dashboard_url(const platform::Url& server) {
  // A server URL is an origin, so joining the path cannot fail.
  return platform::Url::parse(kDashboardPath, server).value();
}

platform::Url local_page_url(const platform::AppHandle& app, std::string_view file_name) {
  return platform::Url::parse(file_name, app.local_origin()).value();
}

void navigate_main(const platform::AppHandle& app, const platform::Url& url) {
  if (auto panel = app.get_window("main")) (void)panel->navigate(url);
}

bool allow_navigation(const platform::AppHandle& app, const platform::Url& target) {
  const auto scheme = target.scheme();
  if (scheme == "data" || scheme == "blob") return true;
  if (scheme == platform::kLocalScheme || scheme == "about") return true;
  if (target.hostname() == platform::kLocalHttpHost) return true;
  {
    auto& state = app.state<AppState>();
    std::lock_guard guard(state.lock);
    if (state.server && origin_string(*state.server) == origin_string(target)) return true;
  }
  open_external(app, target);
  return false;
}

void open_external(const platform::AppHandle& app, const platform::Url& url) {
  const auto scheme = url.scheme();
  if (scheme != "mailto" && scheme != "https" && scheme != "http") return;
  if (auto opened = app.open_url(url.href()); !opened) {
    platform::write_diagnostic("[lumivale] could not open " + url.href() + ": " + opened.error());
  }
}

platform::NewWindowVerdict refuse_new_window(const platform::AppHandle& app,
                                             const platform::Url& target,
                                             const platform::NewWindowFeatures&) {
  open_external(app, target);
  return platform::NewWindowVerdict::Deny;
}
