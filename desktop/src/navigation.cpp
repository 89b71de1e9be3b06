#include "navigation.h"

#include <utility>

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

namespace {

// Exactly the origin under which the shell serves its local pages: another port, a user or a
// name that merely resolves to loopback would let a page reach other local services.
bool is_local_page(const platform::Url& target) {
  return target.scheme() == platform::kLocalScheme && target.hostname() == platform::kLocalHost &&
         !target.port() && target.username().empty() && target.password().empty();
}

void allow_one_unasked_link(const platform::AppHandle& app) {
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  state.unasked_link_allowed = true;
}

void note_cause(const platform::AppHandle& app, platform::NavigationCause cause) {
  if (cause == platform::NavigationCause::UserAction) allow_one_unasked_link(app);
}

// A page with many frames, or a script that navigates in a loop, would otherwise start the
// browser once for every attempt.
bool may_hand_over(const platform::AppHandle& app, platform::NavigationCause cause) {
  if (cause == platform::NavigationCause::UserAction) return true;
  auto& state = app.state<AppState>();
  std::lock_guard guard(state.lock);
  return std::exchange(state.unasked_link_allowed, false);
}

}  // namespace

void navigate_main(const platform::AppHandle& app, const platform::Url& url) {
  allow_one_unasked_link(app);
  if (auto panel = app.get_window("main")) (void)panel->navigate(url);
}

bool allow_navigation(const platform::AppHandle& app, const platform::Url& target,
                      platform::NavigationCause cause) {
  note_cause(app, cause);
  const auto scheme = target.scheme();
  if (scheme == "data" || scheme == "blob" || scheme == "about") return true;
  if (is_local_page(target)) return true;
  {
    auto& state = app.state<AppState>();
    std::lock_guard guard(state.lock);
    if (state.server && origin_string(*state.server) == origin_string(target)) return true;
  }
  open_external(app, target, cause);
  return false;
}

void open_external(const platform::AppHandle& app, const platform::Url& url,
                   platform::NavigationCause cause) {
  const auto scheme = url.scheme();
  if (scheme != "mailto" && scheme != "https" && scheme != "http") return;
  if (!may_hand_over(app, cause)) return;
  if (auto opened = app.open_url(url.href()); !opened) {
    platform::write_diagnostic("[lumivale] could not open " + url.href() + ": " + opened.error());
  }
}

platform::NewWindowVerdict refuse_new_window(const platform::AppHandle& app,
                                             const platform::Url& target,
                                             const platform::NewWindowFeatures& features) {
  note_cause(app, features.cause);
  open_external(app, target, features.cause);
  return platform::NewWindowVerdict::Deny;
}
