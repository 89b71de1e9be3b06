// alert(), confirm() and prompt() of a remote page show the engine's dialogs in the window, and
// while one is open the main loop goes on: tasks run and the window still answers requests.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "page_probe.h"
#include "platform/gtk/signal.h"
#include "shell_harness.h"
#include "tests/support/loopback_http_server.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

class ScriptDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }
  ShellTest shell_;
};

TEST_F(ScriptDialogTest, OpenDialogsLeaveTheMainLoopRunning) {
  LoopbackHttpServer reports({});
  LoopbackHttpServer remote({{"/page.html",
                              "<!doctype html><title>dialogs</title><script>"
                              "alert('an alert');"
                              "const confirmed = confirm('a question');"
                              "const answer = prompt('a prompt', 'typed');"
                              "fetch('" +
                                  reports.origin() +
                                  "/result', { method: 'POST', body: "
                                  "JSON.stringify({ confirmed, answer }) });"
                                  "</script>"}});
  std::mutex mutex;
  std::vector<WebKitScriptDialogType> opened;
  WebKitScriptDialog* current = nullptr;  // main thread
  const auto opened_count = [&] {
    std::lock_guard lock(mutex);
    return opened.size();
  };
  std::vector<std::string> results;
  shell_.run(
      test_context(LocalPages({}), {}),
      [&](const AppHandle& app) {
        ASSERT_TRUE(app.create_window({.label = "main",
                                       .url = *platform::Url::parse(remote.origin() + "/page.html"),
                                       .title = "dialog test"}));
        ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView* view) {
          // Heard before the engine's own handler, which shows the dialog.
          platform::gtk::connect<gboolean(WebKitWebView*, WebKitScriptDialog*)>(
              view, "script-dialog", [&](WebKitWebView*, WebKitScriptDialog* dialog) {
                std::lock_guard lock(mutex);
                opened.push_back(webkit_script_dialog_get_dialog_type(dialog));
                current = webkit_script_dialog_ref(dialog);
                return FALSE;
              });
        }));
      },
      [&](const AppHandle& app) {
        const auto id = find_x_window("dialog test");
        ASSERT_TRUE(id);
        for (std::size_t dialog = 1; dialog <= 3; ++dialog) {
          SCOPED_TRACE(dialog);
          ASSERT_TRUE(eventually([&] { return opened_count() == dialog; }));
          // The main loop runs a task from another thread, and the window's requests are
          // answered, while the dialog is open.
          std::atomic<bool> ran = false;
          app.run_on_main_thread([&] { ran = true; });
          EXPECT_TRUE(eventually([&] { return ran.load(); }));
          auto window = app.get_window("main");
          ASSERT_TRUE(window);
          EXPECT_TRUE(window->hide());
          EXPECT_EQ(window->is_visible(), false);
          EXPECT_TRUE(window->show());
          EXPECT_EQ(window->is_visible(), true);
          ASSERT_TRUE(find_x_window("dialog test"));
          // Answered as the dialog's default button would: yes, and the prompt's default text.
          ASSERT_TRUE(with_webview(app, "main", [&](WebKitWebView*) {
            if (webkit_script_dialog_get_dialog_type(current) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
              webkit_script_dialog_confirm_set_confirmed(current, TRUE);
            }
            if (webkit_script_dialog_get_dialog_type(current) == WEBKIT_SCRIPT_DIALOG_PROMPT) {
              webkit_script_dialog_prompt_set_text(current, "typed");
            }
            webkit_script_dialog_close(current);
            webkit_script_dialog_unref(current);
          }));
        }
        results = reports.wait_for_results(1, kEventTimeout);
      });
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened, (std::vector<WebKitScriptDialogType>{WEBKIT_SCRIPT_DIALOG_ALERT,
                                                           WEBKIT_SCRIPT_DIALOG_CONFIRM,
                                                           WEBKIT_SCRIPT_DIALOG_PROMPT}));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(Json::parse(results[0]), Json({{"confirmed", true}, {"answer", "typed"}}));
}

}  // namespace
}  // namespace lumivale_test
