// The local page origin as pages see it: content types, unknown files, no policy header, and
// remote pages that can neither load nor embed it.

#include <gtest/gtest.h>

#include "tests/support/loopback_http_server.h"
#include "platform/shell/window.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

class LocalSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
};

// The table has no "index.html", the last key tried, so an unknown name finds nothing.
TEST_F(LocalSchemeTest, ServesTypesFromNamesAndUnknownFilesAsServerErrors) {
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
  shell_.run(
      test_context(pages, test_commands()),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main", .url = local_url("/probe.html")}));
      },
      [&](const AppHandle&) { ASSERT_TRUE(shell_.log().wait_for("report")); });
  const auto report = shell_.log().wait_for("report", std::chrono::seconds(0));
  ASSERT_TRUE(report);
  const Json& answer = report->arguments;
  EXPECT_EQ(answer["script"],
            Json({{"status", 200}, {"type", "text/javascript"}, {"policy", nullptr}}));
  EXPECT_EQ(answer["image"],
            Json({{"status", 200}, {"type", "image/svg+xml"}, {"policy", nullptr}}));
  EXPECT_EQ(answer["page"]["type"], "text/html");
  EXPECT_EQ(answer["withQuery"]["status"], 200);
  EXPECT_EQ(answer["missing"]["status"], 500);
}

TEST_F(LocalSchemeTest, RemotePagesCannotLoadOrEmbedLocalPages) {
  LoopbackHttpServer reports({});
  const std::string report_url = reports.origin() + "/result";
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
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(Json::parse(results[0]), Json({{"img", "refused"}, {"fetch", "refused"}}));
  EXPECT_TRUE(shell_.log().calls().empty());
}

}  // namespace
}  // namespace lumivale_test
