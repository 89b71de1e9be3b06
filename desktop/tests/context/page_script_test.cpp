// The page script in the program's engine: WebKitGTK loads a test page from the local scheme, with
// "/i18n.js" and "/mark.svg" served from the built-in asset table, and the tests call into the
// page.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "context/asset_table.h"
#include "platform/base/result.h"

namespace {

// The limit applies to each run_until call, so loading a page and calling into it have 60 seconds
// apiece.
constexpr auto kWaitLimit = std::chrono::seconds(60);
constexpr std::string_view kTestPagePath = "/page-test.html";

// The page under test: an inline script that can replace the webview's language before the
// module runs (for values the engine never reports), then the module import as the pages do it.
constexpr std::string_view kTestPage = R"(<!doctype html>
<html>
<head>
<meta charset="utf-8">
<script>
  const query = new URLSearchParams(location.search);
  if (query.has("language")) {
    const value = query.get("language") === "missing" ? undefined : query.get("language");
    Object.defineProperty(navigator, "language", { get: () => value, configurable: true });
  }
</script>
<script type="module">
  import { invoke, t, translatePage } from "./i18n.js";
  window.pageScript = { invoke, t, translatePage };
</script>
</head>
<body>
<h1 data-t="setupTitle">placeholder</h1>
<label id="label" data-t="serverLabel" aria-label="set by the page">Server?</label>
<p id="nested" data-t="connect"><b>old</b> content</p>
<p id="markup" data-t="&lt;b&gt;bold&lt;/b&gt;"></p>
<p id="missing" data-t="noSuchKey">old</p>
<p id="plain">untouched</p>
<img id="mark" src="mark.svg" alt="">
</body>
</html>
)";

template <class T>
struct GObjectUnref {
  // Gives up one reference, so the pointer must own one. unique_ptr does not call its deleter for
  // null, so a result that was never set needs no check.
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};

struct WidgetDestroy {
  // Destroying a container widget destroys its children too, which is how the webview inside the
  // page's window goes away.
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};

// Runs the default main context until `done` holds or the wait limit passes.
bool run_until(const std::function<bool()>& done) {
  // Written by the timeout callback, which runs on this thread from inside
  // g_main_context_iteration, so a plain bool is enough. The timeout also wakes the blocking
  // iteration when nothing else happens, without which the loop could wait forever.
  bool timed_out = false;
  const auto source = g_timeout_add_seconds(
      static_cast<guint>(kWaitLimit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timeout that has fired has already removed itself by returning G_SOURCE_REMOVE. Only a
  // pending one is removed here, and it has to be, because it points at the local flag.
  if (!timed_out) g_source_remove(source);
  // The condition is asked again, so one that became true in the same iteration as the timeout
  // still counts as success.
  return done();
}

// Built at the first request and shared by all pages in the process.
const platform::AssetTable& assets() {
  static const platform::AssetTable table = built_in_asset_table();
  return table;
}

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};

void finish_with(WebKitURISchemeRequest* request, const std::string& content_type,
                 std::span<const uint8_t> body) {
  // g_bytes_new copies the body, the stream keeps its own reference to the copy, and the request
  // keeps one to the stream. The caller's buffer and these local pointers may therefore go away as
  // soon as the function returns.
  std::unique_ptr<GBytes, GBytesUnref> bytes(g_bytes_new(body.data(), body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(body.size()),
                                   content_type.c_str());
}

// The local scheme as the shell serves it: the asset table, plus the test page.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // The path leaves out the query, so "/page-test.html?language=ES" matches as well, while the
  // page still sees the query in its own location.
  if (path == kTestPagePath) {
    finish_with(request, "text/html",
                {reinterpret_cast<const uint8_t*>(kTestPage.data()), kTestPage.size()});
    return;
  }
  auto response = platform::serve_local_request(assets(), uri);
  if (response.status != 200) {
    // The view was made from a C string, so its data ends in a null and can be passed to %s.
    GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.data()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  finish_with(request, response.content_type, response.body);
}

// One webview in its own ephemeral web context, so that each case has its own languages.
class Page {
 public:
  // The languages and the scheme are set on the context before the webview is created, so the
  // first load already sees both.
  explicit Page(const std::vector<std::string>& languages)
      : context_(webkit_web_context_new_ephemeral()) {
    std::vector<const char*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    // WebKit takes the languages as a null-terminated array.
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context_.get(), list.data());
    webkit_web_context_register_uri_scheme(context_.get(), "lumivale", serve, nullptr, nullptr);
    // Without this the engine would not treat pages of the custom scheme as coming from a secure
    // origin.
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context_.get()), "lumivale");
    // An offscreen window lets the webview be shown and laid out without appearing on the desktop.
    // GTK still needs a display for it.
    window_.reset(gtk_offscreen_window_new());
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_.get()));
    gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
    gtk_widget_show_all(window_.get());
  }

  // Loads the test page; false when it did not finish loading.
  bool load(std::string_view query = "") {
    bool finished = false;
    // Connected before the load starts, so the finishing event cannot be missed.
    const auto handler =
        g_signal_connect(view_, "load-changed",
                         G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                           // WebKit also reports this event after a failed load, so true from load
                           // does not prove that the content arrived. The scripts that use
                           // window.pageScript fail when the module did not run.
                           if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                         }),
                         &finished);
    const auto url = "lumivale://localhost" + std::string(kTestPagePath) + std::string(query);
    webkit_web_view_load_uri(view_, url.c_str());
    const bool loaded = run_until([&] { return finished; });
    // The handler holds the address of a local variable, so it must not outlive this call.
    g_signal_handler_disconnect(view_, handler);
    return loaded;
  }

  // Runs an async function body in the page and reads the text it returns as JSON.
  platform::Result<nlohmann::json> call(const std::string& body) {
    struct Outcome {
      bool done = false;
      platform::Result<std::string> text = platform::failure("no answer");
      WebKitWebView* view = nullptr;
    } outcome;
    outcome.view = view_;
    // The body runs as an async function, so scripts may use await and return directly. The length
    // -1 marks a null-terminated string. The callback arrives through the main context while
    // run_until below is turning it.
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto& out = *static_cast<Outcome*>(data);
          GError* raw_error = nullptr;
          GObjectPtr<JSCValue> value(
              webkit_web_view_call_async_javascript_function_finish(out.view, result, &raw_error));
          // The raw error is taken over only after the finish call has filled it in. A script that
          // throws, or whose promise rejects, ends here and becomes a failure with the engine's
          // message.
          GErrorPtr error(raw_error);
          if (error) {
            out.text = platform::failure(error->message);
          } else {
            std::unique_ptr<char, GFree> text(jsc_value_to_string(value.get()));
            out.text = std::string(text.get());
          }
          out.done = true;
        },
        &outcome);
    if (!run_until([&] { return outcome.done; })) return platform::failure("no answer in time");
    if (!outcome.text) return platform::failure(std::move(outcome.text).error());
    // With exceptions turned off, invalid JSON gives a discarded value, so a script that forgot
    // JSON.stringify is reported together with its text.
    auto json = nlohmann::json::parse(*outcome.text, nullptr, false);
    if (json.is_discarded()) return platform::failure("not JSON: " + *outcome.text);
    return json;
  }

 private:
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<GtkWidget, WidgetDestroy> window_;
  WebKitWebView* view_ = nullptr;  // owned by window_
};

// The file maps a language table to its texts, as in expected["pt"]["setupTitle"]. Parsing throws
// when the file is absent or malformed, which fails the test that asked for it.
nlohmann::json expected_texts() {
  std::ifstream in(LUMIVALE_PAGE_TEXTS);
  return nlohmann::json::parse(in);
}

// Every text of the table, the document language after translatePage and the heading's text.
std::string read_language_script(const nlohmann::json& keys) {
  // The keys are pasted in as an object literal and only their names are used. The page's heading
  // starts as "placeholder" and the document has no lang attribute, so both values returned at the
  // end can only come from translatePage.
  return R"(
  const page = window.pageScript;
  if (!page) throw new Error("the module that imports ./i18n.js did not run");
  const keys = )" +
         keys.dump() + R"(;
  const texts = {};
  for (const key of Object.keys(keys)) texts[key] = page.t(key);
  page.translatePage();
  return JSON.stringify({
    texts,
    lang: document.documentElement.lang,
    heading: document.querySelector("h1").textContent,
  });
)";
}

TEST(PageScript, ChoosesTheLanguageOnceFromTheWebview) {
  // The text table and the document language are separate expectations because they can differ:
  // "de-DE" has no table of its own, so the texts are English while lang is still "de".
  struct Case {
    std::vector<std::string> preferred;  // what the webview reports
    std::string query;                   // or a language set in the page itself
    std::string table;
    std::string lang;
  };
  // An empty or undefined language falls back to English in both respects. "ES" is matched without
  // regard to case, and "p" must not match "pt" by its first letter.
  const std::vector<Case> cases{
      {{"pt-BR"}, "", "pt", "pt"},
      {{"es-419"}, "", "es", "es"},
      {{"en-GB"}, "", "en", "en"},
      {{"de-DE"}, "", "en", "de"},
      {{"pt-BR"}, "?language=", "en", "en"},
      {{"pt-BR"}, "?language=missing", "en", "en"},
      {{"en-US"}, "?language=ES", "es", "es"},
      {{"en-US"}, "?language=p", "en", "p"},
  };
  const auto expected = expected_texts();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preferred.front() + c.query);
    Page page(c.preferred);
    ASSERT_TRUE(page.load(c.query));
    // The English keys are sent for every case but the answer is compared with the whole expected
    // table, so a table with a key more or fewer than the English one fails as well.
    const auto result = page.call(read_language_script(expected["en"]));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ((*result)["lang"], c.lang);
    EXPECT_EQ((*result)["heading"], expected[c.table]["setupTitle"]);
    EXPECT_EQ((*result)["texts"], expected[c.table]);
  }
}

// The page is created and loaded anew for each test, so a test may change the document or
// window.__LUMIVALE__ without affecting the next.
class EnglishPage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(page_.load()); }
  Page page_{{"en-US"}};
};

TEST_F(EnglishPage, TextsOfMissingKeysAreTheKeys) {
  // The last three keys are names that every ordinary JavaScript object inherits. A lookup that
  // did not restrict itself to the table's own entries would return a function or an object
  // instead of the key.
  const auto result = page_.call(R"(
    const t = window.pageScript.t;
    return JSON.stringify([t("serverLabel"), t("noSuchKey"), t(""), t("toString"),
                           t("__proto__"), t("hasOwnProperty")]);
  )");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result,
            nlohmann::json::parse(
                R"(["Server", "noSuchKey", "", "toString", "__proto__", "hasOwnProperty"])"));
}

TEST_F(EnglishPage, TranslatePageSetsTextNeverMarkup) {
  // The "markup" element's key is the literal text <b>bold</b> once the HTML parser has decoded
  // it. No text has that key, so the key itself is shown, and a child element would appear if it
  // were set as HTML. The "nested" element shows that old child elements are replaced too.
  const auto result = page_.call(R"(
    window.pageScript.translatePage();
    const element = (id) => document.getElementById(id);
    const describe = (id) => ({ text: element(id).textContent,
                                children: element(id).childElementCount });
    return JSON.stringify({
      label: describe("label"),
      label_aria: element("label").getAttribute("aria-label"),
      nested: describe("nested"),
      markup: describe("markup"),
      markup_html: element("markup").innerHTML,
      missing: describe("missing"),
      plain: describe("plain"),
      lang: document.documentElement.lang,
    });
  )");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, nlohmann::json::parse(R"({
    "label": {"text": "Server", "children": 0},
    "label_aria": "set by the page",
    "nested": {"text": "Connect", "children": 0},
    "markup": {"text": "<b>bold</b>", "children": 0},
    "markup_html": "&lt;b&gt;bold&lt;/b&gt;",
    "missing": {"text": "noSuchKey", "children": 0},
    "plain": {"text": "untouched", "children": 0},
    "lang": "en"
  })"));
}

TEST_F(EnglishPage, InvokeHandsBackTheShellsPromiseUnchanged) {
  // Identity is compared inside the page because it would be lost in JSON. The stub records three
  // calls: save_server, get_server and save_server again. The empty catch on the rejected promise
  // keeps it from counting as unhandled, and the string rejection shows that a reason is not
  // wrapped in an Error.
  const auto result = page_.call(R"(
    const invoke = window.pageScript.invoke;
    const loadedWithoutShell = window.__LUMIVALE__ === undefined;
    const calls = [];
    const reason = { kind: "refused" };
    const rejected = Promise.reject(reason);
    rejected.catch(() => {});
    window.__LUMIVALE__ = { invoke: (command, args) => { calls.push([command, args]); return rejected; } };
    const args = { url: "homeassistant.local:8123" };
    const returned = invoke("save_server", args);
    let caught;
    try { await returned; } catch (error) { caught = error; }

    // The object is looked up at each call, so a replaced one answers the next call.
    const answer = { server: null };
    window.__LUMIVALE__ = { invoke: (command, args) => { calls.push([command, args]);
      return command === "save_server" ? Promise.reject("unreachable") : Promise.resolve(answer); } };
    const resolved = await invoke("get_server");
    let text;
    try { await invoke("save_server", { url: "x" }); } catch (error) { text = error; }
    return JSON.stringify({
      loadedWithoutShell,
      samePromise: returned === rejected,
      sameReason: caught === reason,
      firstCommand: calls[0][0],
      sameArgs: calls[0][1] === args,
      secondCommand: calls[1][0],
      secondArgsAbsent: calls[1].length === 2 && calls[1][1] === undefined,
      sameAnswer: resolved === answer,
      textRejection: text,
      calls: calls.length,
    });
  )");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, nlohmann::json::parse(R"({
    "loadedWithoutShell": true, "samePromise": true, "sameReason": true,
    "firstCommand": "save_server", "sameArgs": true, "secondCommand": "get_server",
    "secondArgsAbsent": true, "sameAnswer": true, "textRejection": "unreachable", "calls": 3
  })"));
}

TEST_F(EnglishPage, TheMarkIsDrawnAsAnSvgImage) {
  // decode() rejects when the image did not load or cannot be drawn, and call turns that into a
  // failure. This also covers the content type, since an SVG served under a wrong one is not shown
  // as an image.
  const auto result = page_.call(R"(
    const mark = document.getElementById("mark");
    await mark.decode();
    return JSON.stringify([mark.naturalWidth, mark.naturalHeight]);
  )");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, nlohmann::json::parse("[512, 512]"));
}

}  // namespace

int main(int argc, char** argv) {
  // GoogleTest goes first and takes its own flags out of the arguments before GTK reads them.
  testing::InitGoogleTest(&argc, argv);
  // gtk_init would end the process by itself without a display. The checking form allows a
  // message, and the exit code 1 makes the run fail instead of passing with no tests run.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "page_script_test: no display (run it under scripts/with-desktop)\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
