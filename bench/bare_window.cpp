// The smallest GTK 3 + WebKitGTK 4.1 program that does what the product's window does at start-up:
// one 1200 x 780 window (at least 900 x 600) whose web view loads a static page from a custom URI
// scheme. It is the yardstick for the start-up and memory figures of the real program, and the
// program the app-level harness is proved against.
//
//   bare_window [DIR]   serves DIR (index.html and whatever it refers to) under app://localhost/;
//                       without DIR, a small built-in page.
// Closing the window ends the program with status 0.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view builtin_index = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Bare Window</title></head>
<body><div id="root"></div>
<script>document.getElementById('root').textContent = 'bare window';</script>
</body></html>
)";

std::string root_dir;

const char* content_type(std::string_view path) {
  struct Row {
    std::string_view ext;
    const char* type;
  };
  static constexpr Row rows[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
  };
  for (const auto& r : rows) {
    if (path.size() >= r.ext.size() && path.substr(path.size() - r.ext.size()) == r.ext) return r.type;
  }
  return "application/octet-stream";
}

void finish_error(WebKitURISchemeRequest* request, const char* what) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  if (path.find("..") != std::string::npos) return finish_error(request, "bad path");

  GBytes* bytes = nullptr;
  if (root_dir.empty()) {
    if (path != "/index.html") return finish_error(request, "not found");
    bytes = g_bytes_new_static(builtin_index.data(), builtin_index.size());
  } else {
    gchar* data = nullptr;
    gsize len = 0;
    const std::string file = root_dir + path;
    if (!g_file_get_contents(file.c_str(), &data, &len, nullptr)) return finish_error(request, "not found");
    bytes = g_bytes_new_take(data, len);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  // The page's fetch() sees only the header, not the content type above.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) root_dir = argv[1];

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare Window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 780);
  GdkGeometry hints{};
  hints.min_width = 900;
  hints.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  // The program's drawing policy, so that the two windows' memory and start-up compare like with like.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
