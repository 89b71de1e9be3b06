// The command bridge. Pages call commands with
//   fetch("lumivale-ipc://localhost/<command>", {method: "POST", body: <JSON arguments>})
// and the answer is the JSON value: status 200 for a resolve, an error status for a reject.
//
// Who calls is what the engine says: the Origin header, which WebKit sets and no page can forge
// ("lumivale://localhost" for a local page, its own origin for a remote page or a remote
// iframe), and the window that owns the request's webview. The webview's address is not used: it
// is the top page's, also for a call from an iframe inside it.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/gtk/application.h"
#include "platform/shell/command_call.h"
#include "platform/shell/command_permissions.h"
#include "platform/shell/main_thread.h"

namespace platform::gtk {
namespace {

constexpr std::string_view kBridgeScheme = "lumivale-ipc";
constexpr std::size_t kMaximumBody = 16 * 1024 * 1024;
constexpr std::string_view kShellCommandPrefix = "plugin:";

enum class HttpStatus : guint { Ok = 200, BadRequest = 400, Forbidden = 403, NotFound = 404 };

std::string local_origin_text() {
  return std::string(kLocalScheme) + "://" + std::string(kLocalHost);
}

// One request from a page, finished exactly once, on the main thread. When the last owner goes
// without an answer (a handler that dropped the call), the page hears so instead of waiting.
class PendingRequest {
 public:
  PendingRequest(WebKitURISchemeRequest* request, std::string origin)
      : request_(GObjectPtr<WebKitURISchemeRequest>::retain(request)), origin_(std::move(origin)) {}
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;
  ~PendingRequest() {
    if (request_) finish_later(HttpStatus::BadRequest, Json("the command ended without an answer"));
  }

  // Finishes the request; from another thread, through the main-thread queue.
  void finish_later(HttpStatus status, Json value) {
    if (!request_) return;
    auto request = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(std::move(request_));
    run_on_main([request, status, value = std::move(value), origin = origin_] {
      respond(request->get(), status, value, origin);
    });
  }

  static void respond(WebKitURISchemeRequest* request, HttpStatus status, const Json& value,
                      const std::string& origin) {
    const std::string body = write_answer(value);
    auto bytes = GBytesPtr(g_bytes_new(body.data(), body.size()));
    auto stream =
        GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), gssize(body.size())));
    webkit_uri_scheme_response_set_status(answer.get(), guint(status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The caller may read the answer; refusals name nothing a remote page should not know.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                                origin.empty() ? "*" : origin.c_str());
    soup_message_headers_append(headers, "Content-Type", "application/json");
    webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
    webkit_uri_scheme_response_set_content_type(answer.get(), "application/json");
    webkit_uri_scheme_request_finish_with_response(request, answer.get());
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::string origin_;
};

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// The command name is the path, percent-encoded by the page ("plugin%3Awindow%7Cstart_dragging").
Result<std::string> command_name(WebKitURISchemeRequest* request) {
  std::string_view path = webkit_uri_scheme_request_get_path(request)
                              ? webkit_uri_scheme_request_get_path(request)
                              : "";
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) return failure("the request names no command");
  GCharPtr decoded(g_uri_unescape_string(std::string(path).c_str(), nullptr));
  if (!decoded) return failure("the command name is not a valid percent-encoded text");
  return std::string(decoded.get());
}

Result<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return std::string();
  auto owned = GObjectPtr<GInputStream>::adopt(stream);
  std::string body;
  char chunk[16384];
  for (;;) {
    GErrorHolder error;
    const gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, error.out());
    if (got < 0) return failure("the request body cannot be read: " + error.message());
    if (got == 0) return body;
    body.append(chunk, std::size_t(got));
    if (body.size() > kMaximumBody) return failure("the request body is too large");
  }
}

// The shell's own commands. Those the layer has are answered here; the others that the
// permission data may grant are not supported by this shell.
void run_shell_command(const std::string& name, backend::WindowState& window,
                       PendingRequest& pending) {
  GtkWindow* gtk_window = window.window.get();
  if (name == "plugin:window|start_dragging") {
    begin_move_drag(gtk_window);
    pending.finish_later(HttpStatus::Ok, nullptr);
  } else if (name == "plugin:window|internal_toggle_maximize") {
    toggle_maximize(gtk_window);
    pending.finish_later(HttpStatus::Ok, nullptr);
  } else if (name == "plugin:window|is_visible") {
    pending.finish_later(HttpStatus::Ok, bool(gtk_widget_get_visible(GTK_WIDGET(gtk_window))));
  } else if (name == "plugin:window|is_focused") {
    // As Window::is_focused answers it: a grab does not take the focus.
    pending.finish_later(HttpStatus::Ok,
                         gtk_widget_get_visible(GTK_WIDGET(gtk_window)) && window.has_focus);
  } else if (name == "plugin:window|scale_factor") {
    pending.finish_later(HttpStatus::Ok, scale_factor_of_window(gtk_window));
  } else if (name == "plugin:window|title") {
    pending.finish_later(
        HttpStatus::Ok,
        std::string(gtk_window_get_title(gtk_window) ? gtk_window_get_title(gtk_window) : ""));
  } else {
    pending.finish_later(HttpStatus::NotFound, Json("command " + name + " is not supported"));
  }
}

void run_program_command(backend::Application& app, std::string name, Json arguments,
                         const std::string& label, const std::shared_ptr<PendingRequest>& pending) {
  CommandCall call{name,
                   CommandArguments::from_json(std::move(arguments)),
                   app.handle(),
                   label,
                   label,
                   CommandResponder([pending](bool ok, Json value) {
                     pending->finish_later(ok ? HttpStatus::Ok : HttpStatus::BadRequest,
                                           std::move(value));
                   })};
  const CommandResponder responder = call.responder;
  bool handled = false;
  try {
    handled = app.command_handler && app.command_handler(call);
  } catch (const std::exception& error) {
    responder.reject(Json("command " + name + " failed: " + error.what()));
    return;
  }
  if (!handled) responder.reject(Json("command " + name + " not found"));
}

void handle_request(backend::Application& app, WebKitURISchemeRequest* request) {
  const std::string origin = header(request, "Origin");
  auto pending = std::make_shared<PendingRequest>(request, origin);
  const auto reject = [&](HttpStatus status, std::string text) {
    pending->finish_later(status, Json(std::move(text)));
  };
  if (std::string_view(webkit_uri_scheme_request_get_http_method(request)) != "POST") {
    return reject(HttpStatus::BadRequest, "commands are called with POST");
  }
  auto window = window_of_webview(app, webkit_uri_scheme_request_get_web_view(request));
  if (!window) return reject(HttpStatus::Forbidden, "the calling page has no window");
  auto name = command_name(request);
  if (!name) return reject(HttpStatus::BadRequest, name.error());

  const std::string& label = window->options.label;
  const CommandCaller caller{
      label, label, origin == local_origin_text() ? OriginKind::Local : OriginKind::Remote, origin};
  if (!is_command_allowed(app.context.permissions, *name, caller)) {
    return reject(HttpStatus::Forbidden, "command " + *name + " is not allowed here");
  }
  auto body = read_body(request);
  if (!body) return reject(HttpStatus::BadRequest, body.error());
  auto arguments = parse_command_body(*body);
  if (!arguments) return reject(HttpStatus::BadRequest, arguments.error());

  if (name->starts_with(kShellCommandPrefix)) {
    run_shell_command(*name, *window, *pending);
  } else {
    run_program_command(app, std::move(*name), std::move(*arguments), label, pending);
  }
}

}  // namespace

void register_command_bridge(backend::Application& app, WebKitWebContext* context) {
  const std::string scheme(kBridgeScheme);
  // The application outlives its web context's requests: it owns the context.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        handle_request(*static_cast<backend::Application*>(data), request);
      },
      &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure, so that secure pages may call it; CORS-enabled, so that fetch reaches it from the
  // local origin and the engine sends the caller's Origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace platform::gtk
