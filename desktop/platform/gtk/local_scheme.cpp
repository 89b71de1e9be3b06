// The local page origin: the program's own pages served from memory under our own scheme.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/application.h"
#include "platform/shell/local_pages.h"

namespace platform::gtk {
namespace {

void finish_with(WebKitURISchemeRequest* request, LocalResponse response) {
  const auto size = gssize(response.body.size());
  auto bytes = GBytesPtr(g_bytes_new(response.body.data(), response.body.size()));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), guint(response.status), nullptr);
  // Module scripts load in CORS mode, and WebKit gives a local scheme's requests no same-origin
  // pass: the answer names its own origin as allowed. Other origins cannot load it at all.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string origin = std::string(kLocalScheme) + "://" + std::string(kLocalHost);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin.c_str());
  if (!response.content_type.empty()) {
    soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  }
  // The headers replace what the response had, so the content type goes with them.
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  if (!response.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  }
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

std::string_view header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// Who asks is what the engine says: the view's address, the headers it sets for the asking page,
// and the loads the program started in that view.
Status check_request(backend::Application& app, WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const auto window = view ? backend::window_of_webview(app, view) : nullptr;
  if (!window) return failure("the request comes from no window of the program");
  const char* view_url = webkit_web_view_get_uri(view);
  return check_local_request({.url = webkit_uri_scheme_request_get_uri(request),
                              .view_url = view_url ? view_url : "",
                              .origin = header(request, "Origin"),
                              .referrer = header(request, "Referer"),
                              .program_load = window->program_load});
}

void answer(backend::Application& app, WebKitURISchemeRequest* request) {
  if (auto allowed = check_request(app, request); !allowed) {
    GErrorPtr error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, allowed.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  finish_with(request,
              serve_local_request(app.context.assets, webkit_uri_scheme_request_get_uri(request)));
}

}  // namespace

void register_local_scheme(backend::Application& app, WebKitWebContext* context) {
  const std::string scheme(kLocalScheme);
  // The application outlives its web context's requests: it owns the context.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        answer(*static_cast<backend::Application*>(data), request);
      },
      &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Local: pages of other schemes can neither load nor embed it. Secure: its pages are secure
  // contexts, like pages served over HTTPS.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace platform::gtk
