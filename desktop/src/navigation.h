#pragma once

#include <string_view>

#include "platform/shell/shell.h"
#include "platform/shell/window.h"
#include "platform/url/url.h"

inline constexpr std::string_view kDashboardPath = "/lumivale?app=1";

// Navigates the panel to the dashboard when a server is stored, else to the setup page.
void load_main_page(const platform::AppHandle& app);

platform::Url dashboard_url(const platform::Url& server);
platform::Url local_page_url(const platform::AppHandle& app, std::string_view file_name);
void navigate_main(const platform::AppHandle& app, const platform::Url& url);

// The panel may stay on the local pages and the server's own origin; everything else goes to the
// system's default handler: every link that a person's action leads to, and of those the page goes
// to by itself, only the first after a page load of the program's or an action of the user's.
bool allow_navigation(const platform::AppHandle& app, const platform::Url& target,
                      platform::NavigationCause cause);
void open_external(const platform::AppHandle& app, const platform::Url& url,
                   platform::NavigationCause cause);
platform::NewWindowVerdict refuse_new_window(const platform::AppHandle& app,
                                             const platform::Url& target,
                                             const platform::NewWindowFeatures& features);
