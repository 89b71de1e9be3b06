// The local page origin as pages see it: content types, unknown files, no policy header, and
// remote pages that can neither load nor embed it.

#include <gtest/gtest.h>

#include <atomic>

#include "page_probe.h"
#include "platform/gtk/signal.h"
#include "platform/shell/window.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

// Each test lets script in a real web view ask for files of the local scheme and compares the JSON
// it sends back. ShellTest::run takes a context, a callback that creates the window and a second
// one that waits for the outcome; the reported JSON is compared once run has returned. Local pages
// report through the bridge's invoke, which shell_.log() records, while remote pages post to a
// loopback server that hands over the bodies through wait_for_results. Pages and servers are built
// before run, since the context and the callbacks use them.
class LocalSchemeTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps GoogleTest from running the test body, so the tests need no display
  // check of their own. The fixture's members are already constructed by then.
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
};

// The table has no "index.html", the last key tried, so an unknown name finds nothing.
TEST_F(LocalSchemeTest, ServesTypesFromNamesAndUnknownFilesAsServerErrors) {
  // The script is a module because it awaits at top level. The name "./setup" has no extension and
  // no key of its own, and "./setup.html?x=1#y" finds its file only if the lookup ignores the
  // query; the fragment is never part of a fetch request.
  LocalPages pages({
      {"/probe.html", R"html(<!doctype html><title>serving</title><script type=module>
const probe = async (path) => {
  const response = await fetch(path);
  return { status: response.status, type: response.headers.get('content-type'),
           policy: response.headers.get('content-security-policy') };
};
await window.__LUMIVALE__.invoke('report', {
  script: await probe('./i18n.js'), image: await probe('./mark.svg'),
  page: await probe('./setup'), withQuery: await probe('./setup.html?x=1#y'),
  missing: await probe('./missing.txt'),
});
</script>)html"},
      {"/i18n.js", "export const t = (key) => key;"},
      {"/mark.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"},
      {"/setup.html", "<!doctype html><title>setup</title>"},
  });
  // The second callback holds the run open until the page has reported.
  shell_.run(
      test_context(pages, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/probe.html")}));
      },
      [&](const AppHandle&) { ASSERT_TRUE(shell_.log().wait_for("report")); });
  // A failed ASSERT in the callback leaves only that lambda, so the report is looked up again
  // here. It has arrived by now or never will, hence the wait of zero seconds, and the ASSERT
  // below guards the dereference.
  const auto report = shell_.log().wait_for("report", std::chrono::seconds(0));
  ASSERT_TRUE(report);
  const Json& answer = report->arguments;
  // headers.get answers null for a header that is absent, and null survives the trip through JSON,
  // so a null policy means that the response carried no policy header.
  EXPECT_EQ(answer["script"],
            Json({{"status", 200}, {"type", "text/javascript"}, {"policy", nullptr}}));
  EXPECT_EQ(answer["image"],
            Json({{"status", 200}, {"type", "image/svg+xml"}, {"policy", nullptr}}));
  EXPECT_EQ(answer["page"]["type"], "text/html");
  EXPECT_EQ(answer["withQuery"]["status"], 200);
  // An unknown file must still be a response with a status. Were it a failed load, fetch would
  // reject, the module would stop before its invoke and no report would come at all.
  EXPECT_EQ(answer["missing"]["status"], 500);
}

// The remote page tries an iframe, an image and a fetch. The last two answer for themselves; the
// iframe is judged by whether the page inside it ever called the bridge.
TEST_F(LocalSchemeTest, RemotePagesCannotLoadOrEmbedLocalPages) {
  // This server only collects results. It comes first because its address is pasted into the
  // script of the remote page.
  LoopbackHttpServer reports({});
  const std::string report_url = reports.origin() + "/result";
  // The report waits one second after the image and the fetch have settled, which gives the iframe
  // time to load and call the bridge before the log is examined. In the last line the parameter
  // named fetch hides the global one only there; report was defined outside and still calls the
  // real fetch.
  LoopbackHttpServer remote(
      {{"/page.html", R"html(<!doctype html><title>remote</title>
<iframe src="lumivale://localhost/secret.html"></iframe>
<script>
const report = (result) => fetch(')html" +
                          report_url + R"html(', { method: 'POST', body: JSON.stringify(result) });
const image = new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve('loaded');
  img.onerror = () => resolve('refused');
  img.src = 'lumivale://localhost/mark.svg';
});
const fetched = fetch('lumivale://localhost/secret.html').then((r) => r.text()).then(() => 'loaded',
                                                                                   () => 'refused');
Promise.all([image, fetched]).then(([img, fetch]) => setTimeout(() => report({ img, fetch }), 1000));
</script>)html"}});
  // Reached only if the local page loads: from an iframe, it calls the bridge directly.
  LocalPages pages(
      {{"/secret.html", R"html(<!doctype html><script>
fetch('lumivale-ipc://localhost/report', { method: 'POST', body: '{"leaked":true}' });
</script>)html"},
       {"/mark.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"}});
  std::vector<std::string> results;
  shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window(
            {.label = "main", .url = *platform::Url::parse(remote.origin() + "/page.html")}));
      },
      [&](const AppHandle&) { results = reports.wait_for_results(1, kEventTimeout); });
  // The wait can end at its deadline with nothing, so the count is checked before the first
  // element is read.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(Json::parse(results[0]), Json({{"img", "refused"}, {"fetch", "refused"}}));
  // The iframe's page would have posted a "report" command, so an empty log shows that its script
  // never ran.
  EXPECT_TRUE(shell_.log().calls().empty());
}

// Every way a remote page has to ask for a local file, each answering "read" with what it got,
// or "refused". The engine itself stops most of them; a synchronous request reached the scheme.
constexpr const char* kRemoteReads = R"js(
const target = 'lumivale://localhost/secret.txt';
const settled = (promise) => promise.then((text) => 'read ' + text, () => 'refused');
const element = (tag, attributes, done) => new Promise((resolve) => {
  const node = Object.assign(document.createElement(tag), attributes);
  node.onload = () => resolve(done());
  node.onerror = () => resolve('refused');
  document.documentElement.append(node);
});
const xhr = (async) => new Promise((resolve) => {
  const request = new XMLHttpRequest();
  try {
    request.open('GET', target + (async ? '?async' : '?sync'), async);
    request.onload = () => resolve(request.status ? 'read ' + request.responseText : 'refused');
    request.onerror = () => resolve('refused');
    request.send();
    if (!async) resolve(request.status ? 'read ' + request.responseText : 'refused');
  } catch (error) {
    resolve('refused');
  }
});
const routes = {
  syncXhr: () => xhr(false),
  asyncXhr: () => xhr(true),
  fetch: () => settled(fetch(target + '?fetch').then((r) => r.text())),
  noCorsFetch: () => settled(fetch(target + '?no-cors', { mode: 'no-cors' }).then((r) => r.type)),
  image: () => element('img', { src: 'lumivale://localhost/mark.svg' }, () => 'read image'),
  script: () => element('script', { src: 'lumivale://localhost/leak.js' },
                        () => 'read ' + window.leaked),
  moduleScript: () => element('script', { type: 'module', src: 'lumivale://localhost/leak.js' },
                              () => 'read module'),
  stylesheet: () => element('link', { rel: 'stylesheet', href: 'lumivale://localhost/leak.css' },
                            () => 'read stylesheet'),
};
const readAll = async () => {
  const results = {};
  for (const [name, route] of Object.entries(routes)) results[name] = await route();
  return results;
};
)js";

// The contents double as evidence: leak.js sets window.leaked, so the script route can answer with
// the value that only a script which ran would leave behind. The files are shared by the two tests
// below, one expecting refusals and the other successful reads.
const std::map<std::string, std::string> kSecretFiles = {
    {"/secret.txt", "local secret"},
    {"/leak.js", "window.leaked = 'local script';"},
    {"/leak.css", "html { color: red }"},
    {"/mark.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"},
};

// After them the program itself sends the view from the remote page to a local page, which loads.
TEST_F(LocalSchemeTest, RemotePagesReadNothingLocalByAnyRoute) {
  // Cross-origin posts with a plain string body need no preflight, so the remote page can deliver
  // its results here even though it could not read the answer.
  LoopbackHttpServer reports({});
  // readAll awaits the routes one after another and keeps one string for each under its name, so a
  // single post carries the whole outcome.
  LoopbackHttpServer remote(
      {{"/page.html", std::string("<!doctype html><title>remote</title>") + "<script>" +
                          kRemoteReads + "readAll().then((results) => fetch('" + reports.origin() +
                          "/result', { method: 'POST', body: "
                          "JSON.stringify(results) }));</script>"}});
  // A copy, because the shared table is const and the landing page belongs to this test alone.
  std::map<std::string, std::string> files = kSecretFiles;
  // The echo needs both files: decode() resolves only once the image is usable, and the classic
  // script before it has run by then, so window.leaked is set.
  files["/landing.html"] = R"html(<!doctype html><img src="mark.svg"><script src="leak.js"></script>
<script>
document.querySelector('img').decode().then(
    () => window.__LUMIVALE__.invoke('echo', { landed: window.leaked }));
</script>)html";
  LocalPages pages(files);
  std::vector<std::string> results;
  shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window(
            {.label = "main", .url = *platform::Url::parse(remote.origin() + "/page.html")}));
      },
      [&](const AppHandle& app) {
        // The results must be in before the view is sent elsewhere, since leaving the page would
        // stop its script halfway through the routes.
        results = reports.wait_for_results(1, kEventTimeout);
        ASSERT_TRUE(app.get_window("main")->navigate(local_url("/landing.html")));
        ASSERT_TRUE(shell_.log().wait_for("echo"));
      });
  ASSERT_EQ(results.size(), 1u);
  const Json answer = Json::parse(results[0]);
  for (const auto& route : {"syncXhr", "asyncXhr", "fetch", "noCorsFetch", "image", "script",
                            "moduleScript", "stylesheet"}) {
    // The default turns a missing key into a readable mismatch that names the route.
    EXPECT_EQ(answer.value(route, "(no answer)"), "refused") << route;
  }
  const auto landed = shell_.log().wait_for("echo", std::chrono::seconds(0));
  ASSERT_TRUE(landed);
  // The view that was refused leak.js on the remote page ran it here, so the refusals above do not
  // come from a missing file.
  EXPECT_EQ(landed->arguments, Json({{"landed", "local script"}}));
}

// The same routes from a local page read its own files; a host other than localhost serves
// nothing, to a local page or as the address of a window.
TEST_F(LocalSchemeTest, LocalPagesReadTheirOwnFilesAndNoOtherHostIsServed) {
  std::map<std::string, std::string> files = kSecretFiles;
  // The other host is asked for secret.txt, a name the table does hold, so only the host can be
  // the reason for a refusal. A response with an error status would still read as "read ...", so
  // "refused" means that the fetch itself was rejected.
  files["/probe.html"] =
      std::string("<!doctype html><title>probe</title><script>") + kRemoteReads + R"js(
(async () => {
  const results = await readAll();
  results.otherHost = await settled(fetch('lumivale://evilhost/secret.txt').then((r) => r.text()));
  await window.__LUMIVALE__.invoke('report', results);
})();
</script>)js";
  // The page exists in the table for the same reason: its failure to load must come from the host,
  // not from an unknown name.
  files["/other-host.html"] = "<!doctype html><title>other host</title>";
  LocalPages pages(files);
  // What became of the window's load of the other host: it ends either way, failed or not.
  std::atomic<bool> other_host_failed = false, other_host_ended = false;
  shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/probe.html")}));
      },
      [&](const AppHandle& app) {
        // Navigating before the report is in would cut off the probe page.
        ASSERT_TRUE(shell_.log().wait_for("report"));
        // The handlers are connected before navigate is called, so no signal of that load can be
        // missed. They write atomics that the second callback polls.
        ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView* view) {
          platform::gtk::connect<gboolean(WebKitWebView*, WebKitLoadEvent, char*, GError*)>(
              view, "load-failed", [&](WebKitWebView*, WebKitLoadEvent, char*, GError*) {
                other_host_failed = true;
                // FALSE leaves the failure to WebKit's own handling; this handler only takes note.
                return FALSE;
              });
          platform::gtk::connect<void(WebKitWebView*, WebKitLoadEvent)>(
              view, "load-changed", [&](WebKitWebView* view, WebKitLoadEvent event) {
                const std::string_view uri = webkit_web_view_get_uri(view);
                // The signal also fires when a load starts and commits, and for other pages, so
                // both the event and the address are checked. WebKit emits the finished event
                // after load-failed too, so the failure flag is already set when this one is.
                if (event == WEBKIT_LOAD_FINISHED && uri.starts_with("lumivale://evilhost/")) {
                  other_host_ended = true;
                }
              });
        }));
        ASSERT_TRUE(app.get_window("main")->navigate(
            *platform::Url::parse("lumivale://evilhost/other-host.html")));
        // Waiting for the end rather than for the failure means that a page wrongly served shows
        // up in the last check and not as a timeout here.
        EXPECT_TRUE(eventually([&] { return other_host_ended.load(); }));
      });
  const auto report = shell_.log().wait_for("report", std::chrono::seconds(0));
  ASSERT_TRUE(report);
  // The noCorsFetch route answers with the response's type instead of its text, hence "opaque"
  // where the others show contents.
  EXPECT_EQ(report->arguments, Json({{"syncXhr", "read local secret"},
                                     {"asyncXhr", "read local secret"},
                                     {"fetch", "read local secret"},
                                     {"noCorsFetch", "read opaque"},
                                     {"image", "read image"},
                                     {"script", "read local script"},
                                     {"moduleScript", "read module"},
                                     {"stylesheet", "read stylesheet"},
                                     {"otherHost", "refused"}}));
  EXPECT_TRUE(other_host_failed);
}

}  // namespace
}  // namespace lumivale_test
