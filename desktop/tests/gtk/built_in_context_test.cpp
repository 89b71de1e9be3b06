// The shell built from the program's own context: its pages are served with the types the
// webview needs, the page script runs as a module, and a remote page in "main" may call nothing.

#include <gtest/gtest.h>

#include "context/app_context.h"
#include "context/asset_table.h"
#include "context/permission_declarations.h"
#include "platform/shell/window.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

// A page of the test's own beside the built-in files: it imports the real page script, checks
// how the shell serves the built-in files, and reports through a command the program grants.
const char* kProbePage = R"html(<!doctype html><title>probe</title>
<p data-t="serverLabel">?</p>
<script type="module">
import { t, translatePage } from './i18n.js';
translatePage();
const typeOf = async (path) => (await fetch(path)).headers.get('Content-Type');
await window.__LUMIVALE__.invoke('get_server', {
  script: await typeOf('./i18n.js'),
  mark: await typeOf('./mark.svg'),
  policy: (await fetch('./i18n.js')).headers.get('Content-Security-Policy'),
  missing: (await fetch('./no-such-file.html')).status,
  text: document.querySelector('p').textContent,
  connect: t('connect'),
});
</script>)html";

class BuiltInContext : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
};

TEST_F(BuiltInContext, ServesThePageScriptAsAModuleWithTheRightTypes) {
  LocalPages probe(std::map<std::string, std::string>{{"/probe.html", kProbePage}});
  platform::AssetTable assets = built_in_asset_table();
  assets.entries["/probe.html"] = probe.table().entries.at("/probe.html");
  platform::Context context = build_app_context(assets);

  const int code = shell_.run(
      std::move(context),
      [](const AppHandle& app) {
        ASSERT_TRUE(app.create_window(
            {.label = "main", .url = local_url("/probe.html"), .title = "probe"}));
      },
      [&](const AppHandle&) { ASSERT_TRUE(shell_.log().wait_for("get_server")); });
  EXPECT_EQ(code, 0);
  const Json report = shell_.log().wait_for("get_server", std::chrono::seconds(0))->arguments;
  EXPECT_EQ(report["script"], "text/javascript");
  EXPECT_EQ(report["mark"], "image/svg+xml");
  EXPECT_EQ(report["policy"], nullptr);
  EXPECT_EQ(report["missing"], 500);
  EXPECT_EQ(report["text"], "Server");
  EXPECT_EQ(report["connect"], "Connect");
}

TEST_F(BuiltInContext, ARemotePageInMainIsRefusedEveryCommand) {
  LoopbackHttpServer reports({});
  std::string attempts = "const names = [";
  for (const auto& name : kProgramCommands) attempts += "'" + std::string(name) + "',";
  attempts += "'plugin:window|start_dragging','plugin:store|get','plugin:updater|check'];";
  const std::string page = "<!doctype html><title>remote</title><script>" + attempts + R"js(
(async () => {
  const outcomes = {};
  for (const name of names) {
    try { await window.__LUMIVALE__.invoke(name, {}); outcomes[name] = 'resolved'; }
    catch (error) { outcomes[name] = 'refused'; }
  }
  await fetch('REPORT', { method: 'POST', body: JSON.stringify(outcomes) });
})();
</script>)js";
  std::string filled = page;
  filled.replace(filled.find("REPORT"), 6, reports.origin() + "/result");
  LoopbackHttpServer remote({{"/lumivale", filled}});

  std::vector<std::string> results;
  const int code = shell_.run(
      build_app_context(built_in_asset_table()),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main",
                                       .url = *platform::Url::parse(remote.origin() + "/lumivale"),
                                       .title = "remote"}));
      },
      [&](const AppHandle&) { results = reports.wait_for_results(1, kEventTimeout); });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(results.size(), 1u);
  const Json outcomes = Json::parse(results[0]);
  EXPECT_EQ(outcomes.size(), std::size(kProgramCommands) + 3);
  for (const auto& [name, outcome] : outcomes.items()) EXPECT_EQ(outcome, "refused") << name;
  EXPECT_TRUE(shell_.log().calls().empty());
}

}  // namespace
}  // namespace lumivale_test
