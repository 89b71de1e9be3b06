// The command bridge with real pages: local module scripts call commands through
// __LUMIVALE__.invoke; remote pages, remote iframes and unlisted windows are refused.

#include <gtest/gtest.h>

#include "platform/shell/command_call.h"
#include "platform/shell/window.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;
using platform::WindowOptions;

class CommandBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }

  static void open_window(const AppHandle& app, const std::string& label, platform::Url url) {
    WindowOptions options{.label = label, .url = std::move(url), .title = "bridge " + label};
    auto window = app.create_window(std::move(options));
    ASSERT_TRUE(window) << window.error();
  }

  ShellTest shell_;
};

const std::map<std::string, std::string> kModulePages = {
    {"/index.html",
     "<!doctype html><title>module page</title><script type=module src=./main.js></script>"},
    {"/helper.js", "export const greeting = 'from an imported module';"},
    {"/main.js", R"js(
import { greeting } from './helper.js';
const shell = window.__LUMIVALE__;
const outcome = async (command, args) => {
  try { return { resolved: await shell.invoke(command, args) }; }
  catch (error) { return { rejected: error }; }
};
const raw = async (body) => {
  const response = await fetch('lumivale-ipc://localhost/echo', { method: 'POST', body });
  return { status: response.status, value: await response.json() };
};
const text = async (body) => {
  const response = await fetch('lumivale-ipc://localhost/echo', { method: 'POST', body });
  return await response.text();
};
await shell.invoke('report', {
  echo: await outcome('echo', { greeting, count: 2 }),
  fail: await outcome('fail', { why: 'test' }),
  later: await outcome('later'),
  missingArgument: await outcome('needs_text', {}),
  unhandled: await outcome('unhandled'),
  notGranted: await outcome('no_such_command'),
  shellUnsupported: await outcome('plugin:window|set_size', {}),
  componentInterfaces: ['autostart', 'globalShortcut', 'opener', 'store', 'updater']
      .filter((name) => typeof shell[name] === 'object'),
  brokenJson: await raw('{not json'),
  notAnObject: await raw('[1, 2]'),
  numbers: await text('{"opacity":0.519879814199043,"whole":1.0,"list":[0.1,2]}'),
});
)js"},
};

TEST_F(CommandBridgeTest, LocalModulePageCallsCommandsAndHearsEveryAnswer) {
  LocalPages pages(kModulePages);
  const int code = shell_.run(
      test_context(pages, test_commands()),
      [](const AppHandle& app) { open_window(app, "main", local_url("/index.html")); },
      [&](const AppHandle&) { ASSERT_TRUE(shell_.log().wait_for("report")); });
  EXPECT_EQ(code, 0);

  const auto echo = shell_.log().wait_for("echo", std::chrono::seconds(0));
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->arguments, Json({{"greeting", "from an imported module"}, {"count", 2}}));
  EXPECT_EQ(echo->window_label, "main");

  const Json report = shell_.log().wait_for("report", std::chrono::seconds(0))->arguments;
  EXPECT_EQ(report["echo"],
            Json({{"resolved", {{"greeting", "from an imported module"}, {"count", 2}}}}));
  EXPECT_EQ(report["fail"], Json({{"rejected", "failed on purpose"}}));
  // Doubles in their shortest form that reads back, whole ones with ".0".
  EXPECT_EQ(report["numbers"], R"({"opacity":0.519879814199043,"whole":1.0,"list":[0.1,2]})");
  EXPECT_EQ(report["later"], Json({{"resolved", "answered later"}}));
  EXPECT_NE(report["missingArgument"]["rejected"].get<std::string>().find("text"),
            std::string::npos);
  EXPECT_EQ(report["unhandled"], Json({{"rejected", "command unhandled not found"}}));
  EXPECT_NE(report["notGranted"]["rejected"].get<std::string>().find("not allowed"),
            std::string::npos);
  EXPECT_NE(report["shellUnsupported"]["rejected"].get<std::string>().find("not supported"),
            std::string::npos);
  EXPECT_EQ(report["componentInterfaces"],
            Json({"autostart", "globalShortcut", "opener", "store", "updater"}));
  EXPECT_EQ(report["brokenJson"]["status"], 400);
  EXPECT_NE(report["brokenJson"]["value"].get<std::string>().find("not valid JSON"),
            std::string::npos);
  EXPECT_EQ(report["notAnObject"]["status"], 400);

  // Neither the refused nor the malformed calls reached the handler.
  for (const auto& call : shell_.log().calls()) {
    EXPECT_NE(call.name, "no_such_command");
    if (call.name == "echo") {
      EXPECT_TRUE(call.arguments.is_object());
    }
  }
}

// What a page from elsewhere tries, reported to the test server since the bridge refuses it.
constexpr const char* kRemoteAttempt = R"js(
(async () => {
  const attempts = {};
  try {
    attempts.invoke = { resolved: await window.__LUMIVALE__.invoke('echo', { from: location.href }) };
  } catch (error) {
    attempts.invoke = { rejected: String(error) };
  }
  try {
    const response = await fetch('lumivale-ipc://localhost/echo',
                                 { method: 'POST', body: JSON.stringify({ from: 'raw fetch' }) });
    attempts.raw = { status: response.status };
  } catch (error) {
    attempts.raw = { failed: String(error) };
  }
  attempts.hasGlobal = typeof window.__LUMIVALE__ === 'object';
  await fetch(REPORT, { method: 'POST', body: JSON.stringify({ page: NAME, attempts }) });
})();
)js";

std::string remote_page(const std::string& name, const std::string& server) {
  std::string script = kRemoteAttempt;
  script.replace(script.find("REPORT"), 6, "'" + server + "/result'");
  script.replace(script.find("NAME"), 4, "'" + name + "'");
  return "<!doctype html><title>" + name + "</title><script>" + script + "</script>";
}

TEST_F(CommandBridgeTest, RemotePagesRemoteIframesAndOtherWindowsAreRefused) {
  LoopbackHttpServer server({});  // reports only
  LoopbackHttpServer pages_server({{"/page.html", remote_page("remote top page", server.origin())},
                                   {"/frame.html", remote_page("remote iframe", server.origin())}});
  const std::string frame_url = pages_server.origin() + "/frame.html";
  LocalPages pages({{"/host.html",
                     "<!doctype html><title>host</title><iframe src='" + frame_url + "'></iframe>"},
                    {"/other.html", remote_page("local page in other", server.origin())}});
  std::vector<std::string> results;
  const int code = shell_.run(
      test_context(pages, test_commands()),
      [&](const AppHandle& app) {
        open_window(app, "main", *platform::Url::parse(pages_server.origin() + "/page.html"));
        open_window(app, "settings", local_url("/host.html"));
        open_window(app, "other", local_url("/other.html"));
      },
      [&](const AppHandle&) { results = server.wait_for_results(3, kEventTimeout); });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& text : results) {
    const Json result = Json::parse(text);
    SCOPED_TRACE(result.dump());
    const Json& attempts = result["attempts"];
    if (attempts["hasGlobal"].get<bool>()) {
      EXPECT_TRUE(attempts["invoke"].contains("rejected"));
    }
    EXPECT_FALSE(attempts["raw"].contains("status") && attempts["raw"]["status"] == 200);
  }
  EXPECT_TRUE(shell_.log().calls().empty()) << shell_.log().calls().front().name;
}

}  // namespace
}  // namespace lumivale_test
