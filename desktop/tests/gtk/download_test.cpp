// A page of another origin saves no file through the panel: not by going to a file, nor with a
// frame of one, nor with a download link that its script clicks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "page_probe.h"
#include "platform/gtk/application.h"
#include "platform/gtk/signal.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

namespace fs = std::filesystem;
using platform::AppHandle;
using platform::gtk::connect;

// What the engine did, as its signals tell: the loads of the pages' resources that ended, and the
// downloads it started and ended, by address.
class EngineRecord {
 public:
  void resource_ended(const std::string& uri) { add(resources_ended_, uri); }
  void download_started(const std::string& uri) { add(downloads_started_, uri); }
  void download_failed(const std::string& uri) { add(downloads_failed_, uri); }
  void download_ended(const std::string& uri) { add(downloads_ended_, uri); }

  bool resource_has_ended(const std::string& uri) const { return has(resources_ended_, uri); }
  bool download_has_started(const std::string& uri) const { return has(downloads_started_, uri); }
  bool downloads_have_ended() const {
    std::lock_guard lock(mutex_);
    return downloads_started_ == downloads_ended_;
  }
  // The downloads that ended without failing, having saved what they fetched.
  std::set<std::string> saved() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> saved;
    for (const auto& uri : downloads_ended_) {
      if (!downloads_failed_.contains(uri)) saved.insert(uri);
    }
    return saved;
  }

 private:
  void add(std::set<std::string>& set, const std::string& uri) {
    std::lock_guard lock(mutex_);
    set.insert(uri);
  }
  bool has(const std::set<std::string>& set, const std::string& uri) const {
    std::lock_guard lock(mutex_);
    return set.contains(uri);
  }
  mutable std::mutex mutex_;
  std::set<std::string> resources_ended_, downloads_started_, downloads_failed_, downloads_ended_;
};

void watch_downloads(WebKitWebContext* context, EngineRecord& record) {
  connect<void(WebKitWebContext*, WebKitDownload*)>(
      context, "download-started", [&record](WebKitWebContext*, WebKitDownload* download) {
        const std::string uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
        record.download_started(uri);
        // A download that fails is told of twice: "failed", then "finished".
        connect<void(WebKitDownload*, GError*)>(
            download, "failed",
            [&record, uri](WebKitDownload*, GError*) { record.download_failed(uri); });
        connect<void(WebKitDownload*)>(
            download, "finished", [&record, uri](WebKitDownload*) { record.download_ended(uri); });
      });
}

void watch_resources(WebKitWebView* view, EngineRecord& record) {
  connect<void(WebKitWebView*, WebKitWebResource*, WebKitURIRequest*)>(
      view, "resource-load-started",
      [&record](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request) {
        const std::string uri = webkit_uri_request_get_uri(request);
        connect<void(WebKitWebResource*)>(resource, "finished", [&record, uri](WebKitWebResource*) {
          record.resource_ended(uri);
        });
      });
}

struct Route {
  std::string name;
  std::string page;  // the script of the page that tries it
  std::string file_path;
  HttpResponse file;
  std::string saved_name;  // the name the file would be saved under
  bool by_download_link;   // the engine starts a download for it without loading it
};

std::vector<Route> routes() {
  return {
      {"a navigation to an attachment", "location.href = '/attachment';", "/attachment",
       HttpResponse(200, "text/plain", "from a navigation",
                    {{"Content-Disposition", "attachment; filename=\"from-navigation.txt\""}}),
       "from-navigation.txt", false},
      {"a navigation to a file the view cannot show", "location.href = '/from-binary.bin';",
       "/from-binary.bin", HttpResponse(200, "application/octet-stream", "binary"),
       "from-binary.bin", false},
      {"a frame of an attachment",
       "document.documentElement.append(Object.assign(document.createElement('iframe'), "
       "{ src: '/frame' }));",
       "/frame",
       HttpResponse(200, "text/html", "<p>from a frame</p>",
                    {{"Content-Disposition", "ATTACHMENT ; filename=from-frame.html"}}),
       "from-frame.html", false},
      {"a download link clicked by script",
       "const a = Object.assign(document.createElement('a'), { href: '/link', download: "
       "'from-link.txt' }); document.documentElement.append(a); a.click();",
       "/link", HttpResponse(200, "text/plain", "from a link"), "from-link.txt", true},
  };
}

// Every file under `folder`, by name.
std::set<std::string> names_under(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error);
       !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    names.insert(entry->path().filename().string());
  }
  return names;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    // Where the engine would save: the home folder or its downloads folder, both the test's.
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
  }
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  TemporaryFolder home_;
  ShellTest shell_;
};

TEST_F(DownloadTest, NoRouteOfARemotePageSavesAFile) {
  std::map<std::string, HttpResponse> responses;
  const auto tried = routes();
  for (std::size_t i = 0; i < tried.size(); ++i) {
    responses.emplace("/route-" + std::to_string(i) + ".html",
                      "<!doctype html><title>route</title><script>" + tried[i].page + "</script>");
    responses.emplace(tried[i].file_path, tried[i].file);
  }
  // Asked for after every route has run its course, so that a download the engine would start
  // late for one of them has started by the time this one ends.
  responses.emplace("/sentinel.html",
                    "<!doctype html><script>const a = Object.assign(document.createElement('a'), "
                    "{ href: '/sentinel', download: 'sentinel.txt' }); "
                    "document.documentElement.append(a); a.click();</script>");
  responses.emplace("/sentinel", HttpResponse(200, "text/plain", "sentinel"));
  LoopbackHttpServer remote(std::move(responses));
  const auto address = [&](const std::string& path) { return remote.origin() + path; };
  const auto label = [](std::size_t i) { return "route-" + std::to_string(i); };
  EngineRecord record;
  std::string downloads_folder, home_folder;
  shell_.run(
      test_context(LocalPages({}), {}),
      [&](const AppHandle& app) {
        watch_downloads(app.backend()->web_context.get(), record);
        for (std::size_t i = 0; i < tried.size(); ++i) {
          ASSERT_TRUE(app.create_window(
              {.label = label(i),
               .url = *platform::Url::parse(address("/route-" + std::to_string(i) + ".html"))}));
          ASSERT_TRUE(with_webview(app, label(i),
                                   [&](WebKitWebView* view) { watch_resources(view, record); }));
        }
        const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        downloads_folder = downloads ? downloads : "";
        home_folder = g_get_home_dir();
      },
      [&](const AppHandle& app) {
        for (const auto& route : tried) {
          SCOPED_TRACE(route.name);
          EXPECT_TRUE(eventually([&] {
            return route.by_download_link ? record.download_has_started(address(route.file_path))
                                          : remote.requests_for(route.file_path) > 0 &&
                                                record.resource_has_ended(address(route.file_path));
          }));
        }
        ASSERT_TRUE(app.create_window(
            {.label = "sentinel", .url = *platform::Url::parse(address("/sentinel.html"))}));
        EXPECT_TRUE(eventually([&] { return record.download_has_started(address("/sentinel")); }));
        EXPECT_TRUE(eventually([&] { return record.downloads_have_ended(); }));
      });
  EXPECT_EQ(home_folder, home_.path().string());
  EXPECT_TRUE(record.saved().empty()) << testing::PrintToString(record.saved());
  for (const fs::path& folder : {home_.path(), shell_.folder(), fs::path(downloads_folder)}) {
    const auto names = names_under(folder);
    for (const auto& route : tried) {
      EXPECT_FALSE(names.contains(route.saved_name)) << route.name << " saved into " << folder;
    }
  }
}

}  // namespace
}  // namespace lumivale_test
