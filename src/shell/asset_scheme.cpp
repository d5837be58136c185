// The embedded assets under the "app" scheme.

#include "log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/assets.hpp"
#include "shell/gobject.hpp"

#include <libsoup/soup.h>

namespace vindle::shell {

namespace {

// Takes ownership of `body`: the GBytes wraps its buffer without a copy and deletes the string
// when the last reference to the bytes goes, which can be after this returns, since the stream
// holds its own reference.
void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
                 std::string* body) {
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  std::string ct(type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  // The type is set on the response and also sent as a Content-Type header in the header set that
  // the response takes over.
  webkit_uri_scheme_response_set_content_type(response.get(), ct.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", ct.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  try {
    auto& rt = *static_cast<AppState*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    std::string path;
    bool ours = false;
    if (parsed) {
      const char* host = g_uri_get_host(parsed.get());
      // Only host "localhost" is served; any other host, or a URI that does not parse, ends in 404
      // even when the path names an asset.
      ours = host && std::string_view(host) == "localhost";
      path = g_uri_get_path(parsed.get());
    }
    if (path.empty() || path == "/") path = "/index.html";
    const Asset* asset = ours ? find_asset(rt.ctx.assets, path) : nullptr;
    if (!asset) {
      log::write(log::Level::debug, kTarget, "no embedded asset", {{"uri", uri ? uri : ""}});
      finish_with(request, 404, "Not Found", "text/plain", new std::string("Not found"));
      return;
    }
    auto body = expand(*asset);
    if (!body) {
      log::write(log::Level::error, kTarget, "cannot serve an embedded asset", {{"error", body.error()}});
      finish_with(request, 500, "Internal Server Error", "text/plain", new std::string(body.error()));
      return;
    }
    finish_with(request, 200, "OK", content_type_for(path), new std::string(std::move(*body)));
  } catch (...) {
    GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the window shell failed"));
    webkit_uri_scheme_request_finish_error(request, e.get());
  }
}

}  // namespace vindle::shell
