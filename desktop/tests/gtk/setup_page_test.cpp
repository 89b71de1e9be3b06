// The setup page as a person meets it: the page from the program's own asset table in a panel
// window of the real shell, typed into and clicked with xdotool on the X desktop, its two
// commands answered by the test. The page's state is read back by evaluating script in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "context/asset_table.h"
#include "page_probe.h"
#include "platform/shell/command_call.h"
#include "platform/shell/main_thread.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::AppHandle;

constexpr std::string_view kWindowTitle = "setup page under test";
constexpr std::string_view kExampleAddress = "homeassistant.local:8123";

// The texts of the pages, kept apart from the page script so that a changed text shows.
const Json& page_texts() {
  static const Json texts = [] {
    std::ifstream in(LUMIVALE_PAGE_TEXTS);
    return Json::parse(in);
  }();
  return texts;
}

std::string text(const std::string& language, const std::string& key) {
  return page_texts().at(language).at(key).get<std::string>();
}

// How "get_server" answers: at once with a value or a failure, or only when the test says so.
struct ServerAnswer {
  enum class Kind { Resolve, Reject, Hold } kind;
  Json value;
};

// The program's two setup commands, recorded in order. "save_server" is always held until the
// test answers it, so that the page can be looked at while it is connecting.
class SetupCommands {
 public:
  explicit SetupCommands(ServerAnswer server) : server_(std::move(server)) {}

  bool handle(platform::CommandCall& call) {
    if (call.name != "get_server" && call.name != "save_server") return false;
    const auto* arguments = std::get_if<Json>(&call.arguments.payload());
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({call.name, arguments ? *arguments : Json(), call.responder});
    }
    changed_.notify_all();
    if (call.name == "get_server") {
      if (server_.kind == ServerAnswer::Kind::Resolve) call.responder.resolve(server_.value);
      if (server_.kind == ServerAnswer::Kind::Reject) call.responder.reject(server_.value);
    }
    return true;
  }

  // The arguments of the `number`-th call (from 1) of the command, once it has come.
  std::optional<Json> wait_for(const std::string& name, std::size_t number = 1) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, kEventTimeout, [&] {
      found = find(name, number);
      return found.has_value();
    });
    return found;
  }

  std::vector<Json> arguments_of(const std::string& name) const {
    std::lock_guard lock(mutex_);
    std::vector<Json> found;
    for (const auto& call : calls_) {
      if (call.name == name) found.push_back(call.arguments);
    }
    return found;
  }

  // Answers the `number`-th call of the command; false when there is no such call.
  bool resolve(const std::string& name, std::size_t number, Json value) {
    auto responder = responder_of(name, number);
    if (responder) responder->resolve(std::move(value));
    return responder.has_value();
  }
  bool reject(const std::string& name, std::size_t number, Json value) {
    auto responder = responder_of(name, number);
    if (responder) responder->reject(std::move(value));
    return responder.has_value();
  }

 private:
  struct Call {
    std::string name;
    Json arguments;
    platform::CommandResponder responder;
  };

  std::optional<Json> find(const std::string& name, std::size_t number) const {
    std::size_t seen = 0;
    for (const auto& call : calls_) {
      if (call.name == name && ++seen == number) return call.arguments;
    }
    return std::nullopt;
  }

  std::optional<platform::CommandResponder> responder_of(const std::string& name,
                                                         std::size_t number) const {
    std::lock_guard lock(mutex_);
    std::size_t seen = 0;
    for (const auto& call : calls_) {
      if (call.name == name && ++seen == number) return call.responder;
    }
    return std::nullopt;
  }

  ServerAnswer server_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// What the page shows, as one JSON object.
constexpr std::string_view kReadState = R"(
  const field = document.getElementById("server");
  const button = document.getElementById("connect");
  return {
    value: field.value,
    focused: document.activeElement === field,
    disabled: button.disabled,
    button: button.textContent,
    error: document.getElementById("error").textContent,
    lang: document.documentElement.lang,
    path: location.pathname,
  };
)";

// The page in its window, driven by the X server's input and read back from its script.
class PageDriver {
 public:
  PageDriver(AppHandle app, std::string window_id)
      : app_(std::move(app)), id_(std::move(window_id)) {}

  const AppHandle& app() const { return app_; }
  const std::string& window_id() const { return id_; }

  Json evaluate(std::string_view body) const {
    auto result = evaluate_in_page(app_, "main", std::string(body));
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Json());
  }
  Json state() const { return evaluate(kReadState); }

  // Waits until the page's state matches every field of `expected`; answers the last state.
  Json wait_for_state(const Json& expected) const {
    Json seen;
    eventually([&] {
      seen = state();
      for (const auto& [key, value] : expected.items()) {
        if (!seen.contains(key) || seen[key] != value) return false;
      }
      return true;
    });
    return seen;
  }

  // Keys go to the focused window, as a person's keyboard would send them. WebKit queues keys
  // and clicks apart, so a click sent at once after keys can be handled before them; a person
  // sees the text in the field before clicking, and the tests wait for that too.
  void type(const std::string& text) const {
    run_command("xdotool type --delay 30 -- '" + text + "'");
  }
  void key(const std::string& name) const { run_command("xdotool key " + name); }

  // A click in the middle of the first element that matches `selector`.
  void click(const std::string& selector) const {
    const auto rect =
        evaluate("const r = document.querySelector('" + selector +
                 "').getBoundingClientRect();"
                 "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
    ASSERT_TRUE(rect.is_array()) << rect;
    run_command("xdotool mousemove --window " + id_ + " " + std::to_string(rect[0].get<int>()) +
                " " + std::to_string(rect[1].get<int>()) + " click 1");
  }

 private:
  AppHandle app_;
  std::string id_;
};

class SetupPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "needs an X display (scripts/with-desktop)";
  }

  // Opens the panel window "main" as start-up does, with the webview reporting `languages`, loads
  // the setup page into it, waits until the page's script has asked for the stored server and the
  // window has the keyboard, then plays `scenario`.
  void run(SetupCommands& commands, const std::function<void(const PageDriver&)>& scenario,
           const std::vector<std::string>& languages = {"en-US"},
           const std::vector<std::string>& granted = {"get_server", "save_server",
                                                      "plugin:window|start_dragging"}) {
    shell_.answer_commands_with(
        [&commands](platform::CommandCall& call) { return commands.handle(call); });
    const LocalPages no_pages({});
    auto context = test_context(no_pages, granted);
    context.assets = built_in_asset_table();
    shell_.run(
        std::move(context),
        [](const AppHandle& app) {
          auto window = app.create_window({.label = "main",
                                           .title = std::string(kWindowTitle),
                                           .inner_size = {440, 760},
                                           .resizable = false,
                                           .minimizable = false,
                                           .maximizable = false,
                                           .closable = false,
                                           .title_bar = platform::TitleBarStyle::Transparent,
                                           .hidden_title = true});
          ASSERT_TRUE(window) << window.error();
        },
        [&](const AppHandle& app) {
          const auto id = find_x_window(std::string(kWindowTitle));
          ASSERT_TRUE(id) << "the window never showed";
          // The languages are the test's, whatever the machine's locale.
          platform::run_on_main_and_wait([&] { set_preferred_languages(app, languages); });
          ASSERT_TRUE(app.get_window("main")->navigate(local_url("/setup.html")));
          run_command("xdotool windowactivate --sync " + *id);
          ASSERT_TRUE(eventually([&] {
            return run_command("xdotool getactivewindow").starts_with(*id);
          })) << "the window never got the keyboard";
          if (std::find(granted.begin(), granted.end(), "get_server") != granted.end()) {
            ASSERT_TRUE(commands.wait_for("get_server")) << "the page's script never ran";
          }
          scenario(PageDriver(app, *id));
        });
  }

  ShellTest shell_;
};

TEST_F(SetupPageTest, OpensEmptyAndFocusedThenSendsWhatIsTyped) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    const auto shown = page.evaluate(R"(
      const textOf = (selector) => document.querySelector(selector).textContent;
      return {
        title: document.title,
        heading: textOf("h1"),
        lead: textOf("main > p"),
        label: textOf("label span"),
        hint: textOf(".hint"),
        placeholder: document.getElementById("server").placeholder,
        markLoaded: document.querySelector("img.mark").naturalWidth > 0,
      };
    )");
    EXPECT_EQ(shown, (Json{{"title", "Lumivale"},
                           {"heading", text("en", "setupTitle")},
                           {"lead", text("en", "setupLead")},
                           {"label", "Server"},
                           {"hint", text("en", "serverHint")},
                           {"placeholder", kExampleAddress},
                           {"markLoaded", true}}));
    EXPECT_EQ(page.state(), (Json{{"value", ""},
                                  {"focused", true},
                                  {"disabled", false},
                                  {"button", "Connect"},
                                  {"error", ""},
                                  {"lang", "en"},
                                  {"path", "/setup.html"}}));

    // The items span the 440px panel less 32px on each side; the mark keeps 64px at the left.
    const auto boxes = page.evaluate(R"(
      const box = (selector) => {
        const r = document.querySelector(selector).getBoundingClientRect();
        return [r.left, r.width, r.height];
      };
      return { bar: box(".bar"), mark: box(".mark"), field: box("#server"),
               button: box("#connect"), error: box("#error") };
    )");
    EXPECT_EQ(boxes, (Json{{"bar", {0, 440, 28}},
                           {"mark", {32, 64, 64}},
                           {"field", {32, 376, 46}},
                           {"button", {32, 376, 46}},
                           {"error", {32, 376, 20}}}));

    // No click first: the keys land in the field because it has the focus already.
    page.type("homeassistant.local:8123");
    page.key("Return");
    const auto sent = commands.wait_for("save_server");
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, (Json{{"url", "homeassistant.local:8123"}}));
  });
}

TEST_F(SetupPageTest, ShowsTheStoredServerReadyToEdit) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, "http://homeassistant.local:8123"});
  run(commands, [&](const PageDriver& page) {
    const auto shown =
        page.wait_for_state({{"value", "http://homeassistant.local:8123"}, {"focused", true}});
    EXPECT_EQ(shown["value"], "http://homeassistant.local:8123");
    page.key("End BackSpace BackSpace BackSpace BackSpace");
    page.type("9000");
    page.wait_for_state({{"value", "http://homeassistant.local:9000"}});
    page.click("#connect");
    const auto sent = commands.wait_for("save_server");
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, (Json{{"url", "http://homeassistant.local:9000"}}));
    EXPECT_EQ(commands.arguments_of("get_server").size(), 1u);
  });
}

TEST_F(SetupPageTest, BlanksAreSentUnchangedAndComeBackInvalid) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    page.type("   ");
    page.key("Return");
    const auto sent = commands.wait_for("save_server");
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, (Json{{"url", "   "}}));
    EXPECT_EQ(page.state(), (Json{{"value", "   "},
                                  {"focused", true},
                                  {"disabled", true},
                                  {"button", "Connecting…"},
                                  {"error", ""},
                                  {"lang", "en"},
                                  {"path", "/setup.html"}}));

    ASSERT_TRUE(commands.reject("save_server", 1, "invalid"));
    const auto after = page.wait_for_state({{"disabled", false}});
    EXPECT_EQ(after, (Json{{"value", "   "},
                           {"focused", true},
                           {"disabled", false},
                           {"button", "Connect"},
                           {"error", "That doesn't look like an address. Try " +
                                         std::string(kExampleAddress) + "."},
                           {"lang", "en"},
                           {"path", "/setup.html"}}));
  });
}

TEST_F(SetupPageTest, AnEmptyFieldIsNeverSent) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    page.key("Return");
    page.click("#connect");
    EXPECT_EQ(page.evaluate("return document.getElementById('server').validity.valueMissing;"),
              true);
    // The first submission that gets through is the one after typing: nothing came before it.
    page.click("#server");
    page.wait_for_state({{"focused", true}});
    page.type("x");
    page.key("Return");
    ASSERT_TRUE(commands.wait_for("save_server"));
    EXPECT_EQ(commands.arguments_of("save_server"), (std::vector<Json>{{{"url", "x"}}}));
    EXPECT_EQ(page.state()["error"], "");
  });
}

// While connecting, neither Enter nor the disabled button starts a second call; an unreachable
// address brings the button back, and the error stays until the next submission empties it.
TEST_F(SetupPageTest, ConnectingTakesNoSecondSubmissionAndUnreachableRestoresTheButton) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    page.type("10.255.255.1:8123");
    page.wait_for_state({{"value", "10.255.255.1:8123"}});
    page.click("#connect");
    ASSERT_TRUE(commands.wait_for("save_server"));
    EXPECT_EQ(page.state()["button"], "Connecting…");
    page.click("#server");
    page.wait_for_state({{"focused", true}});
    page.key("Return");
    page.click("#connect");
    EXPECT_EQ(page.wait_for_state({{"disabled", true}})["button"], "Connecting…");

    ASSERT_TRUE(commands.reject("save_server", 1, "unreachable"));
    const std::string unreachable = text("en", "unreachable");
    auto shown = page.wait_for_state({{"disabled", false}});
    EXPECT_EQ(shown["button"], "Connect");
    EXPECT_EQ(shown["error"], unreachable);
    EXPECT_EQ(shown["value"], "10.255.255.1:8123");

    page.click("#connect");
    ASSERT_TRUE(commands.wait_for("save_server", 2));
    shown = page.wait_for_state({{"disabled", true}});
    EXPECT_EQ(shown["error"], "") << "a new submission empties the error line";
    EXPECT_EQ(commands.arguments_of("save_server"),
              (std::vector<Json>(2, {{"url", "10.255.255.1:8123"}})));
  });
}

TEST_F(SetupPageTest, EveryFailureButInvalidShowsTheUnreachableText) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  const std::vector<Json> failures{
      "unreachable", "Invalid", "invalid ", Json{{"invalid", true}}, 42, nullptr, ""};
  run(commands, [&](const PageDriver& page) {
    page.type("homeassistant.local:8123");
    for (std::size_t round = 1; round <= failures.size(); ++round) {
      SCOPED_TRACE(failures[round - 1].dump());
      page.key("Return");
      ASSERT_TRUE(commands.wait_for("save_server", round));
      ASSERT_TRUE(commands.reject("save_server", round, failures[round - 1]));
      const auto shown = page.wait_for_state({{"disabled", false}});
      EXPECT_EQ(shown["error"], text("en", "unreachable"));
      EXPECT_EQ(shown["button"], "Connect");
    }
  });
}

TEST_F(SetupPageTest, ARefusalByTheCommandBridgeShowsTheUnreachableText) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands,
      [&](const PageDriver& page) {
        page.type("homeassistant.local:8123");
        page.key("Return");
        const auto shown = page.wait_for_state({{"error", text("en", "unreachable")}});
        EXPECT_EQ(shown["disabled"], false);
        EXPECT_EQ(shown["button"], "Connect");
        EXPECT_TRUE(commands.arguments_of("save_server").empty());
      },
      {"en-US"}, {"get_server"});
}

// Test-only: the page's answers are seen through a wrapper around fetch, which the shell's
// script object calls for every command. A task queued after an answer's body has been read runs
// after every reaction of the page to it.
constexpr std::string_view kWatchAnswers = R"(
  window.answersHandled = 0;
  const originalFetch = window.fetch;
  window.fetch = async (...request) => {
    const response = await originalFetch(...request);
    const readText = response.text.bind(response);
    response.text = async () => {
      const body = await readText();
      setTimeout(() => { window.answersHandled += 1; }, 0);
      return body;
    };
    return response;
  };
)";

TEST_F(SetupPageTest, ASuccessfulSaveLeavesThePageConnecting) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    page.evaluate(kWatchAnswers);
    const auto before = page.evaluate("return document.body.innerText;");
    page.type("homeassistant.local:8123");
    page.key("Return");
    ASSERT_TRUE(commands.wait_for("save_server"));
    ASSERT_TRUE(commands.resolve("save_server", 1, "http://homeassistant.local:8123"));
    ASSERT_TRUE(eventually([&] { return page.evaluate("return window.answersHandled;") == 1; }));
    EXPECT_EQ(page.state(), (Json{{"value", "homeassistant.local:8123"},
                                  {"focused", true},
                                  {"disabled", true},
                                  {"button", "Connecting…"},
                                  {"error", ""},
                                  {"lang", "en"},
                                  {"path", "/setup.html"}}));
    auto expected_text = before.get<std::string>();
    expected_text.replace(expected_text.rfind("Connect"), 7, "Connecting…");  // the button
    EXPECT_EQ(page.evaluate("return document.body.innerText;"), expected_text)
        << "no success message";
  });
}

TEST_F(SetupPageTest, AStoredServerArrivingLateReplacesTheTypedText) {
  SetupCommands commands({ServerAnswer::Kind::Hold, nullptr});
  run(commands, [&](const PageDriver& page) {
    page.type("typed first");
    EXPECT_EQ(page.wait_for_state({{"value", "typed first"}})["value"], "typed first");
    ASSERT_TRUE(commands.resolve("get_server", 1, "https://ha.example.net"));
    EXPECT_EQ(page.wait_for_state({{"value", "https://ha.example.net"}})["value"],
              "https://ha.example.net");
    page.key("Return");
    const auto sent = commands.wait_for("save_server");
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, (Json{{"url", "https://ha.example.net"}}));
  });
}

TEST_F(SetupPageTest, AFailedServerQueryLeavesTheFieldAloneAndShowsNothing) {
  SetupCommands commands({ServerAnswer::Kind::Reject, "no settings store"});
  run(commands, [&](const PageDriver& page) {
    page.type("abc");
    page.key("Return");
    ASSERT_TRUE(commands.wait_for("save_server"));
    const auto shown = page.state();
    EXPECT_EQ(shown["value"], "abc");
    EXPECT_EQ(shown["error"], "");
    EXPECT_EQ(commands.arguments_of("save_server"), (std::vector<Json>{{{"url", "abc"}}}));
  });
}

// The drag strip at the top moves the panel window.
TEST_F(SetupPageTest, TheBarMovesTheWindow) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands, [&](const PageDriver& page) {
    const auto& id = page.window_id();
    ASSERT_TRUE(page.app().get_window("main")->set_position(platform::PhysicalPosition{100, 60}));
    std::string before;
    ASSERT_TRUE(eventually([&] {
      before = run_command("xdotool getwindowgeometry " + id + " | grep Position");
      return before.find("100,60") != std::string::npos;
    }));
    run_command("xdotool mousemove --window " + id + " 220 14 mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the drag call lands
    for (int step = 1; step <= 10; ++step) {
      run_command("xdotool mousemove " + std::to_string(320 + 15 * step) + " " +
                  std::to_string(74 + 10 * step));
    }
    run_command("xdotool mouseup 1");
    std::string after;
    EXPECT_TRUE(eventually([&] {
      after = run_command("xdotool getwindowgeometry " + id + " | grep Position");
      return after != before;
    })) << "the window stayed at "
        << before;
    EXPECT_EQ(page.state()["value"], "") << "a press in the strip is not a click on the page";
  });
}

struct LanguageCase {
  std::string webview_language;
  std::string table;
  std::string document_language;
};

void PrintTo(const LanguageCase& language, std::ostream* out) {
  *out << language.webview_language;
}

class SetupPageLanguage : public SetupPageTest,
                          public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(SetupPageLanguage, TextsFollowTheWebviewLanguage) {
  const auto& [webview_language, table, document_language] = GetParam();
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands,
      [&](const PageDriver& page) {
        const auto texts = page.evaluate(R"(
          const texts = {};
          for (const element of document.querySelectorAll("[data-t]")) {
            texts[element.getAttribute("data-t")] = element.textContent;
          }
          return texts;
        )");
        EXPECT_EQ(texts, (Json{{"setupTitle", text(table, "setupTitle")},
                               {"setupLead", text(table, "setupLead")},
                               {"serverLabel", text(table, "serverLabel")},
                               {"serverHint", text(table, "serverHint")},
                               {"connect", text(table, "connect")}}));
        EXPECT_EQ(page.state()["lang"], document_language);

        page.type(" ");
        page.key("Return");
        ASSERT_TRUE(commands.wait_for("save_server"));
        EXPECT_EQ(page.wait_for_state({{"disabled", true}})["button"], text(table, "connecting"));
        ASSERT_TRUE(commands.reject("save_server", 1, "invalid"));
        EXPECT_EQ(page.wait_for_state({{"disabled", false}})["error"], text(table, "invalid"));
      },
      {webview_language});
}

INSTANTIATE_TEST_SUITE_P(Languages, SetupPageLanguage,
                         ::testing::Values(LanguageCase{"pt-BR", "pt", "pt"},
                                           LanguageCase{"es-419", "es", "es"},
                                           LanguageCase{"fr-FR", "en", "fr"}),
                         [](const auto& info) {
                           return info.param.table + "_" + info.param.document_language;
                         });

// The Portuguese words themselves, so that a wrong table in both places still shows.
TEST_F(SetupPageTest, PortugueseButtonAndLabel) {
  SetupCommands commands({ServerAnswer::Kind::Resolve, nullptr});
  run(commands,
      [&](const PageDriver& page) {
        EXPECT_EQ(page.state()["button"], "Conectar");
        EXPECT_EQ(page.evaluate("return document.querySelector('label span').textContent;"),
                  "Servidor");
        page.type("homeassistant.local:8123");
        page.key("Return");
        ASSERT_TRUE(commands.wait_for("save_server"));
        EXPECT_EQ(page.wait_for_state({{"disabled", true}})["button"], "Conectando…");
      },
      {"pt-BR"});
}

}  // namespace
}  // namespace lumivale_test
