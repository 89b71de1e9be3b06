#include "page_probe.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <memory>

namespace lumivale_test {
namespace {

struct GListFree {
  void operator()(GList* list) const { g_list_free(list); }
};
using ListPtr = std::unique_ptr<GList, GListFree>;

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
struct ValueUnref {
  void operator()(JSCValue* value) const { g_object_unref(value); }
};

WebKitWebView* find_web_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  ListPtr children(gtk_container_get_children(GTK_CONTAINER(widget)));
  for (GList* child = children.get(); child; child = child->next) {
    if (auto* view = find_web_view(GTK_WIDGET(child->data))) return view;
  }
  return nullptr;
}

// Main thread only.
WebKitWebView* web_view_of_window(const std::string& title) {
  ListPtr windows(gtk_window_list_toplevels());
  for (GList* item = windows.get(); item; item = item->next) {
    const char* window_title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (window_title && title == window_title) return find_web_view(GTK_WIDGET(item->data));
  }
  return nullptr;
}

// What one evaluation hands back; owned by the pending call until the engine answers.
struct Evaluation {
  WebKitWebView* view = nullptr;
  std::promise<platform::Result<std::string>> outcome;
};

void finish_evaluation(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
  GError* raw_error = nullptr;
  std::unique_ptr<JSCValue, ValueUnref> value(
      webkit_web_view_call_async_javascript_function_finish(evaluation->view, result, &raw_error));
  std::unique_ptr<GError, GErrorFree> error(raw_error);
  if (error) {
    evaluation->outcome.set_value(platform::failure(error->message));
    return;
  }
  std::unique_ptr<char, GFree> text(jsc_value_to_string(value.get()));
  evaluation->outcome.set_value(std::string(text.get()));
}

}  // namespace

platform::Result<Json> evaluate_in_page(const platform::AppHandle& app, const std::string& title,
                                        const std::string& body, std::chrono::seconds timeout) {
  const std::string function =
      "return JSON.stringify((await (async () => {\n" + body + "\n})()) ?? null);";
  auto evaluation = std::make_unique<Evaluation>();
  auto answer = evaluation->outcome.get_future();
  // Handed to the main thread, which gives it to the engine; lost only if the loop has ended.
  auto pending = std::make_shared<std::unique_ptr<Evaluation>>(std::move(evaluation));
  app.run_on_main_thread([pending, title, function] {
    auto evaluation = std::move(*pending);
    evaluation->view = web_view_of_window(title);
    if (!evaluation->view) {
      evaluation->outcome.set_value(platform::failure("no webview in a window titled " + title));
      return;
    }
    WebKitWebView* view = evaluation->view;
    webkit_web_view_call_async_javascript_function(view, function.c_str(), -1, nullptr, nullptr,
                                                   nullptr, nullptr, finish_evaluation,
                                                   evaluation.release());
  });
  if (answer.wait_for(timeout) != std::future_status::ready) {
    return platform::failure("the page did not answer in time");
  }
  platform::Result<std::string> text = platform::failure("the event loop ended first");
  try {
    text = answer.get();
  } catch (const std::future_error&) {
  }
  if (!text) return std::unexpected(text.error());
  auto json = Json::parse(*text, nullptr, false);
  if (json.is_discarded()) return platform::failure("not JSON: " + *text);
  return json;
}

platform::Status set_page_languages(const platform::AppHandle& app, const std::string& title,
                                    const std::vector<std::string>& languages) {
  auto done = std::make_shared<std::promise<platform::Status>>();
  auto finished = done->get_future();
  app.run_on_main_thread([done, title, languages] {
    auto* view = web_view_of_window(title);
    if (!view) {
      done->set_value(platform::failure("no webview in a window titled " + title));
      return;
    }
    std::vector<const char*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_view_get_context(view), list.data());
    done->set_value({});
  });
  if (finished.wait_for(kEventTimeout) != std::future_status::ready) {
    return platform::failure("the main thread did not answer in time");
  }
  return finished.get();
}

}  // namespace lumivale_test
