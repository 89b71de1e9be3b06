// The settings page as a person uses it: the page from the built-in asset table, in a window of
// the real shell on the virtual X desktop, driven by pointer clicks and keys (xdotool), with the
// program's commands answered by a stub that records every call.
//
// Dispatched DOM events stand in for real input in one place only: the opacity slider's pauses
// of 40 and 80 ms, which real key presses cannot space reliably. Scripts of the test otherwise
// only read the page, scroll a control into view before a click and focus the slider.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "context/asset_table.h"
#include "page_probe.h"
#include "platform/shell/window.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

// run() gives the window this title and then looks the window up on the X desktop by it, so both
// uses must share one string.
constexpr const char* kTitle = "Lumivale settings under test";

// Builds a full answer and lets the test name only what differs: with {"opacity", 1.0} the other
// five fields keep their values. The defaults matter to the tests, which expect for example
// "Desktop 0.1.2" and a slider at 85.
Json settings_answer(Json changes = Json::object()) {
  Json answer = {{"server", "http://homeassistant.local:8123"},
                 {"size", "compact"},
                 {"opacity", 0.85},
                 {"autostart", false},
                 {"shortcut", "⌥⌘H"},
                 {"version", "0.1.2"}};
  answer.update(changes);
  return answer;
}

// Answers the page's commands as the program would. The test sets the answers; commands named
// in hold() wait until the test answers them.
class ProgramStub {
 public:
  void set_settings(Json answer) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(answer);
  }
  // An empty optional makes handle() reject get_settings until set_settings() is called again.
  void refuse_settings() {
    std::lock_guard lock(mutex_);
    settings_.reset();
  }
  // What the system makes of a launch-at-login change: its state, or no answer (the call fails).
  void set_autostart_outcome(std::function<std::optional<bool>(bool requested)> outcome) {
    std::lock_guard lock(mutex_);
    autostart_ = std::move(outcome);
  }
  // The answers of the coming update checks, in order.
  void queue_update_answers(std::vector<Json> answers) {
    std::lock_guard lock(mutex_);
    // Appends, so several calls build one queue. handle() takes from the front and answers
    // "current" once the queue is empty.
    updates_.insert(updates_.end(), answers.begin(), answers.end());
  }
  // Has to be called before the page sends the command, since calls that came earlier were
  // answered at once.
  void hold(const std::string& command) {
    std::lock_guard lock(mutex_);
    held_names_.insert(command);
  }
  // Waits for the held call number `index` (from 0) of `command` and answers it.
  bool answer_held(const std::string& command, size_t index, Json answer) {
    // Looking up held_[command] creates an empty list when nothing has arrived yet, so index 0
    // waits until the size is 1. The wait releases the mutex, which handle() needs to add the
    // call. On a timeout the result is false and nothing is answered.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kEventTimeout, [&] { return held_[command].size() > index; })) {
      return false;
    }
    // The responder stays in the list after its answer, so indexes keep meaning arrival order and
    // call 1 can be answered before call 0.
    held_[command][index].resolve(std::move(answer));
    return true;
  }

  bool handle(platform::CommandCall& call) {
    static const std::set<std::string> kPageCommands = {"get_settings",  "set_window",
                                                        "set_autostart", "change_server",
                                                        "check_update",  "install_update"};
    // False tells the caller that the stub did not answer this call; the probe's "report" is one
    // such name.
    if (!kPageCommands.contains(call.name)) return false;
    std::lock_guard lock(mutex_);
    // Checked before the ordinary answers, so a held command skips its configured outcome and
    // waits for answer_held(), which the notification wakes.
    if (held_names_.contains(call.name)) {
      held_[call.name].push_back(call.responder);
      changed_.notify_all();
    } else if (call.name == "get_settings") {
      settings_ ? call.responder.resolve(*settings_) : call.responder.reject("refused");
    } else if (call.name == "set_autostart") {
      answer_autostart(call);
    } else if (call.name == "check_update") {
      Json answer = {{"state", "current"}};
      if (!updates_.empty()) {
        // Copies the front answer before erasing it, so each check uses up one queued answer.
        answer = updates_.front();
        updates_.erase(updates_.begin());
      }
      call.responder.resolve(answer);
    } else {
      // set_window, change_server and install_update succeed with a null answer; what the tests
      // check about them is the recorded call.
      call.responder.resolve(nullptr);
    }
    return true;
  }

 private:
  void answer_autostart(platform::CommandCall& call) {
    // A missing or wrongly typed argument rejects the call with the parser's message, so a page
    // that sends the wrong shape does not look like a working switch.
    const auto requested = call.arguments.required<bool>(call.name, "enabled");
    if (!requested) return call.responder.reject(requested.error());
    // Runs while handle() holds the mutex, which is not recursive: an outcome function that called
    // back into the stub would deadlock. An empty result stands for a failed call, while false is
    // a real answer saying that the setting is off.
    const auto state = autostart_(*requested);
    state ? call.responder.resolve(*state) : call.responder.reject("launch at login failed");
  }

  // Guards the members below, which the test changes while the page's calls are being answered.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Json> settings_ = settings_answer();
  // Until a test sets an outcome, the system grants whatever is requested.
  std::function<std::optional<bool>(bool)> autostart_ = [](bool requested) { return requested; };
  std::vector<Json> updates_;
  std::set<std::string> held_names_;
  // Responders of held calls per command, in order of arrival.
  std::map<std::string, std::vector<platform::CommandResponder>> held_;
};

// Runs before every page: the query "?ua=" replaces the user agent (also by an empty one),
// "?switch=none" or "?switch=native" takes the native switch property away or gives it; and
// every click and key release is reported once the page has handled it, so that a test knows
// when the page has seen its input.
constexpr const char* kProbeScript = R"js((() => {
  const query = new URLSearchParams(location.search);
  if (query.has("ua")) {
    const agent = query.get("ua");
    Object.defineProperty(Navigator.prototype, "userAgent", { get: () => agent, configurable: true });
  }
  if (query.get("switch") === "none") delete HTMLInputElement.prototype.switch;
  if (query.get("switch") === "native" && !("switch" in HTMLInputElement.prototype)) {
    Object.defineProperty(HTMLInputElement.prototype, "switch", { get() { return this.hasAttribute("switch"); }, configurable: true });
  }
  let token = null;
  window.__probe = { arm: (value) => { token = value; } };
  const report = (kind) => {
    if (token === null) return;
    const value = token;
    setTimeout(() => window.__LUMIVALE__.invoke("report", { probe: value, kind }), 0);
  };
  document.addEventListener("click", () => report("click"), true);
  document.addEventListener("keyup", () => report("keyup"), true);
  document.addEventListener("pointerup", () => report("pointerup"), true);
})();)js";

// A JSON string is also a valid JavaScript literal, so selectors and texts with quotes can be
// pasted into a script: input[name="size"] becomes "input[name=\"size\"]".
std::string quoted(const std::string& text) {
  return Json(text).dump();
}

// The running page, seen from the test's driver thread.
class Page {
 public:
  // Keeps a reference to the log, which must outlive the page object; run() passes the log of its
  // own shell.
  Page(AppHandle app, std::string x_window, CommandLog& log)
      : app_(std::move(app)), x_window_(std::move(x_window)), log_(log) {}

  const AppHandle& app() const { return app_; }
  const std::string& x_window() const { return x_window_; }

  // A failed script marks the test as failed but does not stop it, and the null it returns lets
  // the caller go on to its own check.
  Json eval(const std::string& body) {
    auto result = evaluate_in_page(app_, "settings", body);
    if (!result) {
      ADD_FAILURE() << "script failed: " << result.error() << "\n" << body;
      return nullptr;
    }
    return *result;
  }

  // Polls a script expression until it is true.
  bool wait_for(const std::string& condition) {
    // Boolean() turns any value into true or false before it is compared. The condition must not
    // throw while it is still unmet, because eval() records a failure for each poll that fails,
    // even if a later one succeeds.
    const bool met = eventually([&] { return eval("return Boolean(" + condition + ");") == true; });
    if (!met) ADD_FAILURE() << "never held: " << condition;
    return met;
  }

  // A pointer click at the centre of the element; returns once the page has handled it. A
  // disabled control gets no click event: wait for the pointer's release instead.
  void click(const std::string& selector, const std::string& seen_as = "click") {
    // Scrolls first and measures afterwards, so the point is where the element ends up. The centre
    // is rounded to whole pixels for xdotool: x 10 with width 21 gives 20.5, which rounds to 21.
    const auto centre = eval("const element = document.querySelector(" + quoted(selector) +
                             ");\n"
                             "element.scrollIntoView({ block: 'nearest' });\n"
                             "const box = element.getBoundingClientRect();\n"
                             "return [Math.round(box.x + box.width / 2), "
                             "Math.round(box.y + box.height / 2)];");
    // Leaves only this function. The failure is recorded, but the calling test runs on.
    ASSERT_TRUE(centre.is_array()) << selector;
    // Armed before the input goes out, so its events carry this token and reports left from
    // earlier input are not counted.
    const int token = arm();
    run_command("xdotool mousemove --window " + x_window_ + " " + centre[0].dump() + " " +
                centre[1].dump() + " click 1");
    wait_for_reports(token, seen_as, 1);
  }

  // Presses the key `times` times, `delay_ms` apart, into the focused window.
  void press(const std::string& key, int times, int delay_ms) {
    // Each press ends in one keyup, so the call waits for as many reports as there are presses.
    const int token = arm();
    std::string keys;
    // Each name gets a leading space: Left three times gives " Left Left Left", which follows the
    // delay value directly.
    for (int i = 0; i < times; ++i) keys += " " + key;
    run_command("xdotool key --delay " + std::to_string(delay_ms) + keys);
    wait_for_reports(token, "keyup", times);
  }

  // Returns copies in the order of the log, so later calls do not change a list that a test
  // already holds.
  std::vector<RecordedCall> calls(const std::string& name) const {
    std::vector<RecordedCall> found;
    for (auto& call : log_.calls()) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }

  // Waits until `count` calls of the command have arrived.
  bool wait_for_calls(const std::string& name, size_t count) {
    // More calls than asked for also satisfy the wait. A test that must rule out extra ones
    // compares the size itself.
    const bool arrived = eventually([&] { return calls(name).size() >= count; });
    if (!arrived) ADD_FAILURE() << count << " calls of " << name << " never arrived";
    return arrived;
  }

  // Loads the page again (every load asks for the settings once) and waits until it is filled
  // with the version of the answer.
  void load(const std::string& query, const std::string& version) {
    // Counted before navigating, so one more call can only come after this point. The log covers
    // the whole test and is not cleared by a load.
    const auto loads = calls("get_settings").size();
    const auto url = app_.local_origin().href() + "settings.html" + query;
    // The old page still stands right after this returns. The new get_settings call shows that the
    // new page runs, and the version text shows that its answer has been filled in.
    ASSERT_TRUE(app_.get_window("settings")->navigate(*platform::Url::parse(url)));
    ASSERT_TRUE(wait_for_calls("get_settings", loads + 1));
    ASSERT_TRUE(wait_for("document.getElementById('version').textContent === " +
                         quoted("Desktop " + version)));
  }

 private:
  int arm() {
    // Tokens start at 1, because a report without the field reads as 0 and must not match. The
    // token is kept in the page, so a load drops it and each input arms anew.
    const int token = ++tokens_;
    eval("window.__probe.arm(" + std::to_string(token) + ");");
    return token;
  }

  void wait_for_reports(int token, const std::string& kind, int count) {
    const bool seen = eventually([&] {
      int reports = 0;
      for (const auto& call : calls("report")) {
        // One click brings both a pointerup and a click report under the same token, so the kind
        // has to match as well.
        if (call.arguments.value("probe", 0) == token && call.arguments.value("kind", "") == kind)
          ++reports;
      }
      // At least, not exactly: a click on a label's text brings a second click event from its
      // control, and both are reported.
      return reports >= count;
    });
    if (!seen) ADD_FAILURE() << "the page never saw " << count << " " << kind;
  }

  AppHandle app_;
  std::string x_window_;
  CommandLog& log_;
  int tokens_ = 0;
};

// What every settings check of a page reads at once.
constexpr const char* kReadControls = R"js(
  const byId = (id) => document.getElementById(id);
  return {
    version: byId("version").textContent,
    updateVersion: byId("update-version").textContent,
    server: byId("server").textContent,
    shortcut: byId("shortcut").textContent,
    sizes: [...document.querySelectorAll('input[name="size"]')].map((radio) => radio.checked),
    range: byId("opacity").value,
    output: byId("opacity-value").textContent,
    autostart: byId("autostart").checked,
    status: byId("update-status").textContent,
    button: byId("update").textContent,
    buttonDisabled: byId("update").disabled,
  };
)js";

// Read by run() while it builds the window, so a test fills it in before calling run(); later
// changes have no effect on the open page.
struct PageSetup {
  std::vector<std::string> languages{"en-US"};
  std::string query;
  bool prefer_dark = false;  // the desktop's dark preference (gtk-application-prefer-dark-theme)
};

class SettingsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
    // Sends the calls that the log passes on to the stub. Installed before run(), so the page's
    // first get_settings already finds it.
    shell_.log().answer_others_with(
        [this](platform::CommandCall& call) { return program_.handle(call); });
  }

  // Opens the settings window on the page as the program does, waits until the page is filled
  // (or, when the settings are refused, until it asked for them) and plays the scenario.
  void run(const std::function<void(Page&)>& scenario) {
    auto commands = test_commands();
    // The same six names as in ProgramStub::handle(). A new command of the page belongs in both
    // lists.
    for (const char* name : {"get_settings", "set_window", "set_autostart", "change_server",
                             "check_update", "install_update"}) {
      commands.push_back(name);
    }
    auto context = test_context(LocalPages({}), commands);
    context.assets = built_in_asset_table();
    // Blocks until the shell has ended. The first callback prepares the engine and creates the
    // window, the second drives the page from the test's own thread.
    const int code = shell_.run(
        std::move(context),
        [this](const AppHandle& app) {
          // Languages and script go in before the window exists, because a document-start script
          // reaches only documents that load after it was added.
          set_preferred_languages(app, setup_.languages);
          add_document_start_script(app, kProbeScript);
          if (setup_.prefer_dark) {
            // A setting of the whole GTK process, made before the window is created so that the
            // page sees the dark scheme from its first load. The null ends the list of properties.
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE,
                         nullptr);
          }
          platform::WindowOptions options;
          options.label = "settings";
          options.url =
              *platform::Url::parse(app.local_origin().href() + "settings.html" + setup_.query);
          options.title = kTitle;
          // The size that SettingsPageFit measures against. The window cannot be resized, so a
          // page that outgrows it has no other way to show its lower part.
          options.inner_size = {520, 730};
          options.resizable = false;
          options.minimizable = false;
          options.maximizable = false;
          // The page has a transparent body in the mac look, so the window's own fill shows
          // through; the fit test reads that fill from the screen.
          options.transparent = true;
          options.effect = platform::WindowEffect::Sidebar;
          options.title_bar = platform::TitleBarStyle::Transparent;
          ASSERT_TRUE(app.create_window(std::move(options)));
        },
        [&](const AppHandle& app) {
          const auto x_window = find_x_window(kTitle);
          ASSERT_TRUE(x_window) << "the settings window never showed";
          Page page(app, *x_window, shell_.log());
          // The first call proves that the page's script runs, and the heading proves that the
          // texts are in. Neither needs an accepted answer, so the same wait serves the refused
          // case.
          ASSERT_TRUE(page.wait_for_calls("get_settings", 1));
          ASSERT_TRUE(page.wait_for("document.querySelector('h2').textContent !== ''"));
          scenario(page);
          // Also reached when an assertion stopped the scenario, since that returns only from the
          // scenario, so the picture can show the failed state.
          save_screenshot_when_asked(page);
        });
    EXPECT_EQ(code, 0);
  }

  // LUMIVALE_SCREENSHOT_DIR=folder keeps a picture of the desktop for a person to look at.
  void save_screenshot_when_asked(Page& page) const {
    const char* folder = std::getenv("LUMIVALE_SCREENSHOT_DIR");
    // An unset variable and an empty one both mean no picture.
    if (!folder || !*folder) return;
    // Let the engine put its last frames on the screen.
    page.eval("for (let i = 0; i < 10; ++i) await new Promise(requestAnimationFrame);");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    // Names of parameterized tests contain slashes, which would be read as folders:
    // Languages/SettingsPageLanguage becomes Languages-SettingsPageLanguage.
    for (auto& c : name) {
      if (c == '/') c = '-';
    }
    run_command("import -window root '" + std::string(folder) + "/" + name + ".png'");
  }

  ShellTest shell_;
  ProgramStub program_;
  PageSetup setup_;
};

// Reads the expected texts from the file named by a build-time macro, keyed by table name. An
// unreadable file makes the parser throw, which fails the test instead of comparing with nothing.
Json page_texts() {
  std::ifstream in(LUMIVALE_PAGE_TEXTS);
  return Json::parse(in);
}

// --- Texts and the filled controls ---------------------------------------------------------

struct LanguageCase {
  // The first field is what the engine is told to prefer, the second the table the texts must come
  // from, the third the lang attribute expected on the document.
  std::string webview_language;
  std::string table;
  std::string lang;
};

// Found by GoogleTest through the parameter's namespace, so a failing case is printed as its
// language instead of raw bytes.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << c.webview_language;
}

class SettingsPageLanguage : public SettingsPageTest,
                             public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(SettingsPageLanguage, ShowsEveryTextAndFillsEveryControl) {
  setup_.languages = {GetParam().webview_language};
  run([&](Page& page) {
    // run() waits for the heading only. The version comes with the settings answer, so the
    // controls are filled once it shows.
    ASSERT_TRUE(page.wait_for("document.getElementById('version').textContent !== ''"));
    const auto texts = page_texts()[GetParam().table];
    const auto shown = page.eval(R"js(
      const keyed = {};
      for (const element of document.querySelectorAll("[data-t]"))
        keyed[element.dataset.t] = element.textContent;
      return {
        keyed,
        lang: document.documentElement.lang,
        title: document.title,
        name: document.querySelector(".app strong").textContent,
        rangeLabel: document.getElementById("opacity").getAttribute("aria-label"),
        os: document.documentElement.dataset.os,
      };
    )js");
    EXPECT_EQ(shown["lang"], GetParam().lang);
    EXPECT_EQ(shown["title"], "Lumivale");
    EXPECT_EQ(shown["name"], "Lumivale");
    EXPECT_EQ(shown["rangeLabel"], texts["opacityTitle"]);
    // The engine here reports a Linux user agent: the mac set.
    EXPECT_EQ(shown["os"], "mac");
    // The size check turns this into the complete set: a keyed text added to the page fails here
    // until it is listed. A key used on several elements counts once, because the script collects
    // them in an object.
    const std::vector<std::string> keys = {
        "windowTitle",   "sizeTitle",   "sizeCompact", "sizeWide",     "opacityTitle",
        "opacityHint",   "opacityMore", "opacityLess", "generalTitle", "autostart",
        "autostartHint", "shortcut",    "serverTitle", "serverLabel",  "change",
        "updatesTitle",  "updateIdle",  "updateCheck"};
    ASSERT_EQ(shown["keyed"].size(), keys.size()) << shown["keyed"].dump();
    for (const auto& key : keys) EXPECT_EQ(shown["keyed"][key], texts[key]) << key;

    // Compares the whole object, so a changed control shows up even if it was not thought of. The
    // opacity 0.85 appears as the slider value "85" and the label "85%".
    EXPECT_EQ(page.eval(kReadControls), Json({{"version", "Desktop 0.1.2"},
                                              {"updateVersion", "Lumivale Desktop 0.1.2"},
                                              {"server", "http://homeassistant.local:8123"},
                                              {"shortcut", "⌥⌘H"},
                                              {"sizes", {true, false}},
                                              {"range", "85"},
                                              {"output", "85%"},
                                              {"autostart", false},
                                              {"status", texts["updateIdle"]},
                                              {"button", texts["updateCheck"]},
                                              {"buttonDisabled", false}}));
    // Loading asks once and sends nothing else.
    EXPECT_EQ(page.calls("get_settings").size(), 1u);
    // The call must come from the window under test, not merely carry the right name.
    EXPECT_EQ(page.calls("get_settings")[0].window_label, "settings");
    EXPECT_TRUE(page.calls("set_window").empty());
  });
}

// The region is dropped: pt-BR uses the pt table and es-419 the es one. German has no table, so
// de-DE shows the English texts while the document's lang still says "de".
INSTANTIATE_TEST_SUITE_P(Languages, SettingsPageLanguage,
                         ::testing::Values(LanguageCase{"en-US", "en", "en"},
                                           LanguageCase{"pt-BR", "pt", "pt"},
                                           LanguageCase{"es-419", "es", "es"},
                                           LanguageCase{"de-DE", "en", "de"}),
                         [](const auto& info) {
                           std::string name = info.param.webview_language;
                           // Test names take no hyphens, so en-US becomes enUS.
                           std::erase(name, '-');
                           return name;
                         });

TEST_F(SettingsPageTest, ShowsTheStoredServerAndTheNearestOpacityStepWithoutSending) {
  struct Case {
    // Held as JSON because the server can be null, which must show the same dash as an empty
    // string.
    Json server;
    double opacity;
    std::string range;
    std::string server_text;
  };
  // The slider moves in steps of 5. An opacity of 0.87 lies 2 from 85 and 3 from 90, so it shows
  // 85, while 0.88 shows 90. The values 0.5 and 1.0 are the two ends.
  const std::vector<Case> cases{
      {nullptr, 0.5, "50", "—"},
      {"", 1.0, "100", "—"},
      {"https://ha.example.net:8443", 0.87, "85", "https://ha.example.net:8443"},
      {"http://192.168.1.20:8123", 0.88, "90", "http://192.168.1.20:8123"},
      {"http://homeassistant.local:8123", 0.55, "55", "http://homeassistant.local:8123"},
  };
  run([&](Page& page) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.opacity);
      // A different version for each case, 0.2.0 to 0.2.4, lets load() tell the new answer from
      // the one before.
      const std::string version = "0.2." + std::to_string(i);
      program_.set_settings(
          settings_answer({{"server", c.server}, {"opacity", c.opacity}, {"version", version}}));
      page.load("", version);
      const auto shown = page.eval(kReadControls);
      EXPECT_EQ(shown["range"], c.range);
      EXPECT_EQ(shown["output"], c.range + "%");
      EXPECT_EQ(shown["server"], c.server_text);
      // The change button sends its command; nothing went out before it.
      page.click("#change-server");
      // The log runs on across loads, so case i waits for call i + 1.
      ASSERT_TRUE(page.wait_for_calls("change_server", i + 1));
      // Rounding is for display only: showing 85 for a stored 0.87 must not write 0.85 back.
      EXPECT_TRUE(page.calls("set_window").empty());
    }
    EXPECT_EQ(page.calls("change_server").back().arguments, Json::object());
  });
}

TEST_F(SettingsPageTest, RefusedSettingsLeaveThePageUnfilledAndItsControlsSilent) {
  // Set before the window opens, so the page's first and only request is the one refused.
  program_.refuse_settings();
  run([&](Page& page) {
    // The label is there although the settings are not, which shows that texts do not depend on
    // the answer.
    EXPECT_EQ(page.eval("return document.getElementById('opacity').getAttribute('aria-label');"),
              "Transparency");
    page.click("#update");
    page.click(".size:nth-child(2) .thumb");
    page.click("#change-server");
    page.click("#autostart");
    const auto shown = page.eval(kReadControls);
    EXPECT_EQ(shown["version"], "");
    EXPECT_EQ(shown["updateVersion"], "");
    EXPECT_EQ(shown["server"], "");
    EXPECT_EQ(shown["shortcut"], "");
    EXPECT_EQ(shown["output"], "");
    EXPECT_EQ(shown["status"], "Lumivale updates itself and asks before restarting.");
    EXPECT_EQ(shown["button"], "Check for updates");
    EXPECT_EQ(shown["buttonDisabled"], false);
    // Looking for absent calls works without a delay: the probe sends its report from a timer
    // after the event, so a command sent while the click was handled is already in the log. The
    // reports themselves are the test's own traffic.
    for (const auto& call : shell_.log().calls()) {
      EXPECT_TRUE(call.name == "get_settings" || call.name == "report") << call.name;
    }
  });
}

// --- Window size and opacity ---------------------------------------------------------------

TEST_F(SettingsPageTest, ChoosingASizeSendsOnlyThatSizeAndTheCheckedChoiceSendsNothing) {
  run([&](Page& page) {
    page.click(".size:nth-child(2) .thumb");
    ASSERT_TRUE(page.wait_for_calls("set_window", 1));
    // Equality of the whole object proves that the opacity was not sent along with the size.
    EXPECT_EQ(page.calls("set_window")[0].arguments, Json({{"size", "wide"}}));
    EXPECT_EQ(page.eval(kReadControls)["sizes"], Json({false, true}));

    page.click(".size:nth-child(2) [data-t]");  // the caption of the checked choice
    page.click(".size:nth-child(1) [data-t]");
    ASSERT_TRUE(page.wait_for_calls("set_window", 2));
    const auto sent = page.calls("set_window");
    // Two calls for three clicks: wide, nothing, compact. Had the click on the checked caption
    // sent something, there would be a third call, or the second would not be compact.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].arguments, Json({{"size", "compact"}}));
  });
}

TEST_F(SettingsPageTest, TheHiddenSizeRadiosKeepTheKeyboard) {
  run([&](Page& page) {
    // The first stop of the tab order is the checked size; an arrow key checks the other one.
    page.press("Tab", 1, 0);
    // Waits for running animations first, since a shadow read halfway through a transition would
    // not have its final size yet.
    const auto focused = page.eval(R"js(
      const radio = document.activeElement;
      await Promise.all(document.getAnimations().map((animation) => animation.finished));
      return { value: radio.value,
               ring: getComputedStyle(radio.nextElementSibling).boxShadow };
    )js");
    EXPECT_EQ(focused["value"], "compact");
    // The focus ring: the accent ring plus its wider, paler halo.
    EXPECT_NE(focused["ring"].get<std::string>().find("6px"), std::string::npos) << focused["ring"];
    // An arrow key in a radio group moves the focus and checks the choice in one go, so a single
    // press has to send the new size.
    page.press("Right", 1, 0);
    ASSERT_TRUE(page.wait_for_calls("set_window", 1));
    EXPECT_EQ(page.calls("set_window")[0].arguments, Json({{"size", "wide"}}));
    EXPECT_EQ(page.eval(kReadControls)["sizes"], Json({false, true}));
  });
}

TEST_F(SettingsPageTest, KeyboardMovementOfTheSliderShowsEveryStepAndSendsTheFinalValue) {
  // Starts at the top, so ten steps of 5 lead exactly to the lowest value, 50.
  program_.set_settings(settings_answer({{"opacity", 1.0}}));
  run([&](Page& page) {
    // The test listens to the range after the page does, so it reads what each step showed.
    page.eval(R"js(
      const range = document.getElementById("opacity");
      window.shownSteps = [];
      range.addEventListener("input", () =>
        window.shownSteps.push(document.getElementById("opacity-value").textContent));
      range.focus();
    )js");
    // Ten presses 12 ms apart come faster than the page's pause before sending, but real keys are
    // not exact, so the number of sends is left open below.
    page.press("Left", 10, 12);
    EXPECT_EQ(page.eval("return window.shownSteps;"),
              Json({"95%", "90%", "85%", "80%", "75%", "70%", "65%", "60%", "55%", "50%"}));
    ASSERT_TRUE(page.wait_for_calls("set_window", 1));
    // Waits for the last call to carry the final value, because an earlier one may have gone out
    // if the keys were spaced unevenly.
    ASSERT_TRUE(eventually([&] {
      return page.calls("set_window").back().arguments == Json({{"opacity", 0.5}});
    }));
    // Every send carries only the opacity, each one a step of the slider.
    for (const auto& call : page.calls("set_window")) {
      ASSERT_EQ(call.arguments.size(), 1u);
      const double sent = call.arguments["opacity"];
      // The first step already leaves 100%, so no send may exceed 0.95, nor fall under the
      // slider's minimum.
      EXPECT_TRUE(sent >= 0.5 && sent <= 0.95) << sent;
    }
    page.press("End", 1, 0);
    ASSERT_TRUE(eventually([&] {
      return page.calls("set_window").back().arguments == Json({{"opacity", 1.0}});
    }));
    EXPECT_EQ(page.eval(kReadControls)["output"], "100%");
  });
}

TEST_F(SettingsPageTest, TheSliderSendsOncePerPauseWithTheValueAtItsEnd) {
  struct Case {
    // One gap for each step after the first, so nine gaps make ten steps and a single gap makes
    // two.
    std::vector<int> gaps_ms;  // before each step after the first
    std::vector<double> sent;
  };
  // The pause that triggers a send lies between 40 and 80 ms. Steps 40 ms apart merge into one
  // send of 0.9; at 80 ms the first step goes out as 0.95 before the second brings 0.9. Ten steps
  // without a gap end at 0.5 and send just that.
  const std::vector<Case> cases{
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, {0.5}},
      {{40}, {0.9}},
      {{80}, {0.95, 0.9}},
  };
  program_.set_settings(settings_answer({{"opacity", 1.0}}));
  run([&](Page& page) {
    // Calls logged by the cases so far: 0, then 1, then 2. It separates a case's calls from those
    // before it.
    size_t before = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.sent.size());
      // Taken before the script starts, so the measured time can only be longer than the real one
      // and the lower bound below still holds.
      const auto started = std::chrono::steady_clock::now();
      // Setting the value from a script fires no input event, so going back to 100 between cases
      // sends nothing; only the dispatched events count as movement.
      page.eval(
          "const range = document.getElementById('opacity');\n"
          "range.value = 100;\n"
          "const gaps = " +
          Json(c.gaps_ms).dump() +
          ";\n"
          "const step = () => {\n"
          "  range.value = Number(range.value) - 5;\n"
          "  range.dispatchEvent(new Event('input', { bubbles: true }));\n"
          "};\n"
          "step();\n"
          "for (const gap of gaps) {\n"
          "  if (gap > 0) await new Promise((done) => setTimeout(done, gap));\n"
          "  step();\n"
          "}");
      ASSERT_TRUE(page.wait_for_calls("set_window", before + c.sent.size()));
      // A further pause: no late call follows the last one.
      page.eval("await new Promise((done) => setTimeout(done, 200));");
      const auto calls = page.calls("set_window");
      // Exact this time, after another 200 ms, so a late or doubled send is caught.
      ASSERT_EQ(calls.size(), before + c.sent.size());
      // The earliest moment for the last send: with one gap of 80 ms it may not arrive before 80 +
      // 60 = 140 ms, without gaps not before 60 ms.
      int total_gap = 0;
      for (int gap : c.gaps_ms) total_gap += gap;
      for (size_t i = 0; i < c.sent.size(); ++i) {
        EXPECT_EQ(calls[before + i].arguments, Json({{"opacity", c.sent[i]}}));
      }
      // The last call waits for the pause after the last step.
      EXPECT_GE(calls.back().received - started, std::chrono::milliseconds(total_gap + 60));
      before = calls.size();
    }
  });
}

// --- Launch at login -----------------------------------------------------------------------

TEST_F(SettingsPageTest, TheSwitchShowsWhatTheSystemAnswers) {
  // A step gives the system's reaction, the place of the click, the value the page must request
  // and the state the switch must end in.
  struct Step {
    std::string outcome;  // "accept", "refuse" or "fail"
    std::string target;   // where the click lands: anywhere on the row toggles the switch
    bool requested;
    bool shown;
  };
  // The steps build on each other, starting from off. Refused, on goes back to off; accepted, it
  // stays on; the failed request for off leaves it off; the next failed one leaves it on; the last
  // is accepted as off. Each request is the opposite of the state shown before it, so changing the
  // order changes the expectations.
  const std::vector<Step> steps{
      {"refuse", "#autostart", true, false},
      {"accept", ".row:has(#autostart) small", true, true},
      {"fail", ".row:has(#autostart) [data-t=autostart]", false, false},
      {"fail", "#autostart", true, true},
      {"accept", "#autostart", false, false},
  };
  run([&](Page& page) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto& step = steps[i];
      SCOPED_TRACE(step.outcome + " " + step.target);
      // Set before the click, because the answer is worked out as soon as the call arrives.
      program_.set_autostart_outcome([outcome = step.outcome](bool requested) {
        if (outcome == "fail") return std::optional<bool>();
        // A refusal is a successful call that reports the opposite of the request, unlike a
        // failure, which carries no state.
        return std::optional<bool>(outcome == "accept" ? requested : !requested);
      });
      page.click(step.target);
      ASSERT_TRUE(page.wait_for_calls("set_autostart", i + 1));
      EXPECT_EQ(page.calls("set_autostart")[i].arguments, Json({{"enabled", step.requested}}));
      // Polled, since the switch first shows the user's own toggle and changes only once the
      // answer is back.
      ASSERT_TRUE(page.wait_for("document.getElementById('autostart').checked === " +
                                std::string(step.shown ? "true" : "false")));
    }
    // After the failed call the switch kept the user's state until the next answer.
    EXPECT_EQ(page.calls("set_autostart").size(), steps.size());
  });
}

TEST_F(SettingsPageTest, QuickTogglesFollowTheAnswerThatArrivesLast) {
  // Keeps both calls open, so the test decides the order in which their answers arrive.
  program_.hold("set_autostart");
  run([&](Page& page) {
    page.click("#autostart");
    page.click("#autostart");
    ASSERT_TRUE(page.wait_for_calls("set_autostart", 2));
    EXPECT_EQ(page.calls("set_autostart")[0].arguments, Json({{"enabled", true}}));
    EXPECT_EQ(page.calls("set_autostart")[1].arguments, Json({{"enabled", false}}));
    // Answers the second call first. The switch is off after two clicks, so it can end up on only
    // if the page takes the first call's late answer, true, as the final word.
    ASSERT_TRUE(program_.answer_held("set_autostart", 1, false));
    ASSERT_TRUE(program_.answer_held("set_autostart", 0, true));
    EXPECT_TRUE(page.wait_for("document.getElementById('autostart').checked"));
  });
}

// --- The two looks ---------------------------------------------------------------------------

TEST_F(SettingsPageTest, TheUserAgentPicksTheSetAndTheEngineThePlaceOfTheSwitch) {
  struct Case {
    std::string query;
    std::string os;
    bool native_switch;
  };
  // The user agent is matched with its capitals: the same words in lower case still give the mac
  // set, as does an empty agent. The native switch is varied separately, so both kinds occur in
  // both looks.
  const std::vector<Case> cases{
      {"?switch=none", "mac", false},
      {"?switch=native", "mac", true},
      {"?switch=none&ua=", "mac", false},
      {"?switch=none&ua=Mozilla/5.0 (windows nt 10.0)", "mac", false},
      {"?switch=native&ua=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15",
       "windows", true},
      {"?switch=none&ua=Mozilla/5.0 (Windows NT 10.0; Win64; x64)", "windows", false},
  };
  run([&](Page& page) {
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE(c.query);
      // A new version for each case, so load() cannot mistake the previous look for the new one.
      const std::string version = "0.3." + std::to_string(i);
      program_.set_settings(settings_answer({{"version", version}}));
      page.load(c.query, version);
      const auto look = page.eval(R"js(
        const root = document.documentElement;
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        const rows = document.querySelectorAll("section:nth-of-type(2) .row");
        const first = rows[0].getBoundingClientRect();
        const second = rows[1].getBoundingClientRect();
        const toggle = document.getElementById("autostart").getBoundingClientRect();
        return {
          os: root.dataset.os,
          drawnSwitch: root.classList.contains("no-native-switch"),
          toggle: [toggle.width, toggle.height],
          titlebar: style(".titlebar").display,
          page: style("body").backgroundColor,
          rowRadius: style(".row").borderTopLeftRadius,
          rowGap: Math.round(second.top - first.bottom),
          followingRowMargin: style(".row + .row").marginLeft,
        };
      )js");
      EXPECT_EQ(look["os"], c.os);
      // The class that draws the switch is present exactly when the engine has no switch of its
      // own.
      EXPECT_EQ(look["drawnSwitch"], !c.native_switch);
      // The size is checked for the drawn switch only, since the engine decides how large its
      // native one is.
      if (!c.native_switch) {
        EXPECT_EQ(look["toggle"], Json({40, 20}));
      }
      // The Windows look has separate rounded rows 2 pixels apart on an opaque grey page. The mac
      // look joins its rows without a gap, indents the following ones and leaves the page
      // transparent for the window's fill.
      if (c.os == "windows") {
        EXPECT_EQ(look["titlebar"], "none");
        EXPECT_EQ(look["page"], "rgb(243, 243, 243)");
        EXPECT_EQ(look["rowRadius"], "6px");
        EXPECT_EQ(look["rowGap"], 2);
        EXPECT_EQ(look["followingRowMargin"], "0px");
      } else {
        EXPECT_EQ(look["titlebar"], "block");
        EXPECT_EQ(look["page"], "rgba(0, 0, 0, 0)");
        EXPECT_EQ(look["rowRadius"], "0px");
        EXPECT_EQ(look["rowGap"], 0);
        EXPECT_EQ(look["followingRowMargin"], "12px");
      }
    }
  });
}

// --- Fitting its window, in every language, look and theme ----------------------------------

enum class Theme { Light, DarkGtkTheme, DarkPreference };

// One combination of language, look and theme. The look is brought about through the user agent in
// the page's query.
struct FitCase {
  std::string language;
  bool windows_look;
  Theme theme;
};

void PrintTo(const FitCase& c, std::ostream* out) {
  *out << c.language << (c.windows_look ? " windows" : " mac") << " theme " << int(c.theme);
}

// The colour at a point of an X window, as ImageMagick reads it.
std::optional<std::array<int, 3>> x_pixel(const std::string& window, int x, int y) {
  // Crops the window to one pixel and prints it as text. The first line of that format is a
  // header, so the last one holds the colour.
  const auto text = run_command("import -window " + window + " -crop 1x1+" + std::to_string(x) +
                                "+" + std::to_string(y) + " -depth 8 txt:- | tail -n 1");
  std::array<int, 3> rgb{};
  const auto open = text.find('(');
  // Reads from the first bracket: "(243,243,243)" gives 243 three times. Without a bracket, or
  // with fewer than three whole numbers after it, there is no colour to return, for example when
  // the command failed.
  if (open == std::string::npos ||
      std::sscanf(text.c_str() + open, "(%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) != 3) {
    return std::nullopt;
  }
  return rgb;
}

class SettingsPageFit : public SettingsPageTest, public ::testing::WithParamInterface<FitCase> {};

// The page fits its 520x730 window with this system's fonts: no scroll bar, the Updates group
// whole, the opacity row stacked (its slider at full width). The window's own fill, which stands
// in for the sidebar material, follows the light or dark look that the page sees.
TEST_P(SettingsPageFit, FitsItsWindowAndTheFillFollowsThePagesLook) {
  const auto& c = GetParam();
  // Read when GTK starts, which is in this test's own process.
  if (c.theme == Theme::DarkGtkTheme) setenv("GTK_THEME", "Adwaita:dark", 1);
  setup_.languages = {c.language};
  // The desktop's dark preference is a different route to a dark page than a dark theme name, so
  // it has a theme value of its own.
  setup_.prefer_dark = c.theme == Theme::DarkPreference;
  if (c.windows_look) setup_.query = "?ua=Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  run([&](Page& page) {
    ASSERT_TRUE(page.wait_for("document.getElementById('version').textContent !== ''"));
    // Measuring before the fonts are ready would give the heights of fallback text.
    page.eval("await document.fonts.ready;");
    const auto shown = page.eval(R"js(
      const groups = document.querySelectorAll(".group");
      const opacityRow = document.getElementById("opacity").closest(".row");
      return {
        scroll: document.scrollingElement.scrollHeight,
        view: innerHeight,
        updatesBottom: Math.ceil(groups[groups.length - 1].getBoundingClientRect().bottom),
        stacked: opacityRow.classList.contains("stack"),
        slider: Math.round(document.getElementById("opacity").getBoundingClientRect().width),
        dark: matchMedia("(prefers-color-scheme: dark)").matches,
        os: document.documentElement.dataset.os,
      };
    )js");
    EXPECT_EQ(shown["os"], c.windows_look ? "windows" : "mac");
    // A content height no larger than the view means that nothing needs scrolling. The printed
    // object shows by how many pixels a failing case is over.
    EXPECT_LE(shown["scroll"], shown["view"]) << shown.dump();
    EXPECT_LE(shown["updatesBottom"], shown["view"]) << shown.dump();
    EXPECT_TRUE(shown["stacked"]) << shown.dump();
    EXPECT_GE(shown["slider"], 250) << shown.dump();
    // Both dark routes must reach the page's media query, not just the window around it.
    EXPECT_EQ(shown["dark"], c.theme != Theme::Light);
    // Only the transparent mac page lets the window's fill through; the Windows look paints its
    // own background over it.
    if (!c.windows_look) {
      // The left margin of the page shows the window's fill.
      page.eval("for (let i = 0; i < 5; ++i) await new Promise(requestAnimationFrame);");
      const auto fill = x_pixel(page.x_window(), 6, 400);
      ASSERT_TRUE(fill);
      // The mean of the three channels. Dark must stay under 100 and light above 160, so a middle
      // grey fails either way.
      const int level = ((*fill)[0] + (*fill)[1] + (*fill)[2]) / 3;
      if (shown["dark"] == true) {
        EXPECT_LT(level, 100) << "a light fill under the dark page";
      } else {
        EXPECT_GT(level, 160) << "a dark fill under the light page";
      }
      // Keeps pictures for English and Portuguese in light and dark, such as
      // lumivale-settings-pt-dark.png. The preference case is left out because its name would be
      // the same as that of the dark theme and overwrite its picture.
      if (c.language != "es-ES" && c.theme != Theme::DarkPreference) {
        const std::string name = "lumivale-settings-" + c.language.substr(0, 2) +
                                 (c.theme == Theme::Light ? "-light" : "-dark") + ".png";
        run_command("import -window " + page.x_window() + " '" + LUMIVALE_SCREENSHOTS + "/" + name +
                    "'");
      }
    }
  });
}

// Three languages, two looks and two themes make 12 cases. The dark preference is added once, for
// English in the mac look, which gives 13.
std::vector<FitCase> fit_cases() {
  std::vector<FitCase> cases;
  for (const char* language : {"en-US", "pt-BR", "es-ES"}) {
    for (const bool windows : {false, true}) {
      for (const auto theme : {Theme::Light, Theme::DarkGtkTheme}) {
        cases.push_back({language, windows, theme});
      }
    }
  }
  cases.push_back({"en-US", false, Theme::DarkPreference});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Looks, SettingsPageFit, ::testing::ValuesIn(fit_cases()),
                         [](const auto& info) {
                           const auto& c = info.param;
                           std::string name = c.language;
                           // Puts the parts together as letters, digits and underscores, for
                           // example ptBR_windows_dark_theme. Two cases with equal names would be
                           // rejected, so each theme has its own ending.
                           std::erase(name, '-');
                           name += c.windows_look ? "_windows" : "_mac";
                           name += c.theme == Theme::Light          ? "_light"
                                   : c.theme == Theme::DarkGtkTheme ? "_dark_theme"
                                                                    : "_dark_preference";
                           return name;
                         });

// --- Updates ---------------------------------------------------------------------------------

TEST_F(SettingsPageTest, EveryCheckAnswerDrivesTheUpdateRow) {
  struct Case {
    Json answer;
    std::string status;
    std::string button;
  };
  // A state that the page does not know reads like "current". The ready case has to come last:
  // after it the button installs instead of checking, so a further click would not send
  // check_update.
  const std::vector<Case> cases{
      {{{"state", "failed"}},
       "Couldn't check for updates. Check the internet connection.",
       "Check for updates"},
      {{{"state", "current"}}, "You have the latest version.", "Check for updates"},
      {{{"state", "unexpected"}}, "You have the latest version.", "Check for updates"},
      {{{"state", "ready"}, {"version", "0.1.3"}},
       "Ready to install: version 0.1.3",
       "Restart and update"},
  };
  std::vector<Json> answers;
  for (const auto& c : cases) answers.push_back(c.answer);
  // Queued in the order of the cases, so click i receives answer i.
  program_.queue_update_answers(answers);
  run([&](Page& page) {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].answer.dump());
      page.click("#update");
      ASSERT_TRUE(page.wait_for_calls("check_update", i + 1));
      ASSERT_TRUE(page.wait_for("document.getElementById('update-status').textContent === " +
                                quoted(cases[i].status)));
      const auto shown = page.eval(kReadControls);
      EXPECT_EQ(shown["button"], cases[i].button);
      EXPECT_EQ(shown["buttonDisabled"], false);
    }
    // Offering an update must not install it; that takes another click.
    EXPECT_TRUE(page.calls("install_update").empty());
  });
}

TEST_F(SettingsPageTest, ACheckDisablesTheButtonAndAReadyUpdateInstallsOnEveryClick) {
  // The check stays open until the test answers it, which keeps the "Checking…" state in place
  // long enough to be read.
  program_.hold("check_update");
  run([&](Page& page) {
    page.click("#update");
    ASSERT_TRUE(page.wait_for_calls("check_update", 1));
    auto shown = page.eval(kReadControls);
    EXPECT_EQ(shown["status"], "Checking…");
    EXPECT_EQ(shown["button"], "Check for updates");
    EXPECT_EQ(shown["buttonDisabled"], true);
    page.click("#update", "pointerup");  // disabled: one check at a time
    // The release has been handled by now, so a second check started by that click would already
    // be in the log.
    EXPECT_EQ(page.calls("check_update").size(), 1u);

    ASSERT_TRUE(
        program_.answer_held("check_update", 0, {{"state", "ready"}, {"version", "0.1.3"}}));
    // Waits for the button's new text, the sign that the held answer has reached the page.
    ASSERT_TRUE(page.wait_for("document.getElementById('update').textContent === " +
                              quoted("Restart and update")));
    // The whole row as it looks when ready, kept for the comparison after the install clicks.
    const auto ready = page.eval(kReadControls);
    EXPECT_EQ(ready["status"], "Ready to install: version 0.1.3");
    EXPECT_EQ(ready["buttonDisabled"], false);

    // The program did not restart: each click installs again and the row stays ready.
    for (size_t clicks = 1; clicks <= 2; ++clicks) {
      page.click("#update");
      // The stub answers install_update but restarts nothing, so the second click finds the same
      // page and has to send a second call.
      ASSERT_TRUE(page.wait_for_calls("install_update", clicks));
    }
    // Compares every field that was read, so a disabled button or a changed status after an
    // install would show.
    EXPECT_EQ(page.eval(kReadControls), ready);
    EXPECT_EQ(page.calls("check_update").size(), 1u);
    EXPECT_EQ(page.calls("install_update").back().arguments, Json::object());

    // A page loaded anew starts idle.
    page.load("", "0.1.2");
    shown = page.eval(kReadControls);
    EXPECT_EQ(shown["status"], "Lumivale updates itself and asks before restarting.");
    EXPECT_EQ(shown["button"], "Check for updates");
  });
}

}  // namespace
}  // namespace lumivale_test
