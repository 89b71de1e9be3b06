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

}  // namespace

void register_local_scheme(backend::Application& app, WebKitWebContext* context) {
  const std::string scheme(kLocalScheme);
  // The table is immutable and outlives every request, as the application owns it.
  const AssetTable* assets = &app.context.assets;
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto& table = *static_cast<const AssetTable*>(data);
        finish_with(request,
                    serve_local_request(table, webkit_uri_scheme_request_get_uri(request)));
      },
      const_cast<AssetTable*>(assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Local: pages of other schemes can neither load nor embed it. Secure: its pages are secure
  // contexts, like pages served over HTTPS.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace platform::gtk
