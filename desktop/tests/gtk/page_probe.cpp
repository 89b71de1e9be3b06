/*
 * Lets a test thread reach into a window's page while the webview itself is touched on the main
 * thread. A script travels as a task to that thread, runs there as an async call, and its result
 * comes back as JSON text through a promise that the waiting test thread reads. Direct work on the
 * webview takes the same route but blocks until it is done. The two engine setters post no task,
 * so they have to be called on the main thread already.
 */
#include "page_probe.h"

#include <future>
#include <memory>

#include "platform/gtk/application.h"
#include "platform/shell/main_thread.h"
#include "shell_harness.h"

namespace lumivale_test {
namespace {

using platform::GCharPtr;
using platform::GErrorHolder;
using platform::GObjectPtr;

// Main thread only.
WebKitWebView* webview_of(const platform::AppHandle& app, const std::string& label) {
  auto& windows = app.backend()->windows;
  const auto found = windows.find(label);
  if (found == windows.end() || found->second->closed) return nullptr;
  return found->second->webview;
}

// Owned by the engine's callback from the call until its answer.
struct PendingAnswer {
  WebKitWebView* view;
  std::promise<platform::Result<std::string>> answer;
};

void finish_call(GObject*, GAsyncResult* result, gpointer data) {
  // Takes ownership back from the engine, so the answer is freed on both the error and the success
  // path.
  std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
  GErrorHolder error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(pending->view, result, error.out()));
  if (error) {
    pending->answer.set_value(platform::failure(error.message()));
    return;
  }
  GCharPtr text(jsc_value_to_string(value.get()));
  pending->answer.set_value(std::string(text ? text.get() : ""));
}

}  // namespace

platform::Result<platform::Json> evaluate_in_page(const platform::AppHandle& app,
                                                  const std::string& label,
                                                  const std::string& body) {
  const std::string function =
      "return JSON.stringify(await (async () => {\n" + body + "\n})() ?? null);";
  auto pending = std::make_unique<PendingAnswer>();
  auto answer = pending->answer.get_future();
  // The task holds the raw pointer and adopts it first. The promise lives on the heap, so an
  // answer after the timeout still has a valid place to go.
  app.run_on_main_thread([app, label, function, pending = pending.release()]() mutable {
    std::unique_ptr<PendingAnswer> owned(pending);
    WebKitWebView* view = webview_of(app, label);
    if (!view) {
      owned->answer.set_value(platform::failure("no window " + label));
      return;
    }
    owned->view = view;
    webkit_web_view_call_async_javascript_function(view, function.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, finish_call, owned.release());
  });
  if (answer.wait_for(kEventTimeout) != std::future_status::ready) {
    return platform::failure("the page did not answer in time");
  }
  auto text = answer.get();
  if (!text) return platform::failure(std::move(text).error());
  // Parsing without exceptions marks bad text as discarded, which becomes a failure here instead
  // of a throw.
  auto json = platform::Json::parse(*text, nullptr, false);
  if (json.is_discarded()) return platform::failure("not JSON: " + *text);
  return json;
}

platform::Status with_webview(const platform::AppHandle& app, const std::string& label,
                              const std::function<void(WebKitWebView*)>& work) {
  return platform::run_on_main_and_wait([&]() -> platform::Status {
    WebKitWebView* view = webview_of(app, label);
    if (!view) return platform::failure("no window " + label);
    work(view);
    return {};
  });
}

void set_preferred_languages(const platform::AppHandle& app,
                             const std::vector<std::string>& languages) {
  std::vector<const char*> list;
  for (const auto& language : languages) list.push_back(language.c_str());
  // The engine reads the list up to a null pointer, so it must come last.
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(app.backend()->web_context.get(), list.data());
}

void add_document_start_script(const platform::AppHandle& app, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(app.backend()->content_manager.get(), script);
  webkit_user_script_unref(script);
}

}  // namespace lumivale_test
