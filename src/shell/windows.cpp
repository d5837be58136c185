// The windows: their creation, their end, and the page's process dying under them.

#include "log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/gobject.hpp"

namespace vindle::shell {

namespace {

constexpr std::string_view kStartPrefix = "app://localhost/";

// A page that dies this often is not loaded again: whatever kills it would only kill it again.
constexpr std::size_t kPageDeathLimit = 3;
constexpr auto kPageDeathSpan = std::chrono::minutes(1);

constexpr const char* kPageGivenUp =
    "The window's page stopped unexpectedly three times within a minute and was not loaded again.\n"
    "Close this window and start Colima Vindle again.";

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "terminated by the program";
  }
  return "unknown";
}

// The view leaves the window for a plain message; it is held until the window goes, since the
// window's record still points at it.
void give_up_page(Window& w) {
  w.page_given_up = true;
  w.held_view = GObjectPtr<WebKitWebView>::ref(w.view);
  gtk_container_remove(GTK_CONTAINER(w.gtk), GTK_WIDGET(w.view));
  GtkWidget* label = gtk_label_new(kPageGivenUp);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_selectable(GTK_LABEL(label), TRUE);
  gtk_container_add(GTK_CONTAINER(w.gtk), label);
  gtk_widget_show(label);
}

// The page's process died (killed, out of memory, a crash): the window would keep its last frame
// for good, answering nothing. Its document, and its listeners with it, are gone; the page is
// loaded again as at start-up.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) noexcept {
  auto& w = *static_cast<Window*>(data);
  try {
    w.listeners.clear();
    // What the dead document started ends with it, also when no new document follows.
    if (w.rt->new_document) w.rt->new_document();
    auto now = std::chrono::steady_clock::now();
    std::erase_if(w.page_deaths, [&](auto t) { return now - t >= kPageDeathSpan; });
    w.page_deaths.push_back(now);
    bool again = w.page_deaths.size() < kPageDeathLimit;
    log::write(log::Level::warn, kTarget,
               again ? "the page's web process ended; loading the page again"
                     : "the page's web process ended again; the page is not loaded again",
               {{"reason", std::string(termination_reason(reason))}, {"window", w.label}});
    if (again) webkit_web_view_load_uri(view, w.start_uri.c_str());
    else if (!w.page_given_up) give_up_page(w);
  } catch (...) {}
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept {
  auto* w = static_cast<Window*>(data);
  AppState* rt = w->rt;
  g_signal_handlers_disconnect_by_data(w->content.get(), w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  w->content = {};
  w->held_view = {};
  std::erase_if(rt->windows, [&](const auto& p) { return p.get() == w; });
  // The last window gone ends the program.
  if (rt->windows.empty() && !rt->ending) rt->quit(0);
}

}  // namespace

// ---- windows ----------------------------------------------------------------------------------

void create_window(AppState& rt, const context::WindowConfig& cfg) {
  auto w = std::make_unique<Window>();
  w->rt = &rt;
  w->label = cfg.label;

  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  w->gtk = GTK_WIDGET(win);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.inner_size.width, cfg.inner_size.height);
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_deletable(win, cfg.closable);
  gtk_window_set_accept_focus(win, cfg.focusable);
  gtk_window_set_skip_taskbar_hint(win, cfg.skip_taskbar);
  gtk_window_set_keep_above(win, cfg.always_on_top);
  gtk_window_set_keep_below(win, cfg.always_on_bottom);
  if (cfg.visible_on_all_workspaces) gtk_window_stick(win);
  GdkGeometry geometry{};
  int hints = 0;
  if (cfg.min_inner_size) {
    geometry.min_width = cfg.min_inner_size->width;
    geometry.min_height = cfg.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (cfg.max_inner_size) {
    geometry.max_width = cfg.max_inner_size->width;
    geometry.max_height = cfg.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  else if (cfg.x && cfg.y) gtk_window_move(win, *cfg.x, *cfg.y);
  const auto& icon = rt.ctx.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    gtk_window_set_icon(win, pixbuf.get());
  }

  w->content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  g_signal_connect(w->content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_page_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(), "ipc", nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->content.get(), "web-context",
                                         webkit_web_context_get_default(), nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_developer_extras(settings, cfg.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // One page of panels and lists, drawn well by the CPU: composited GL drawing would cost its
  // buffers and the GL driver's state in both processes for nothing the page needs.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
  g_signal_connect(w->view, "notify::uri", G_CALLBACK(on_uri_changed), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w.get());
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));
  g_signal_connect(win, "destroy", G_CALLBACK(on_window_destroy), w.get());

  w->start_uri = std::string(kStartPrefix) + cfg.url;
  webkit_web_view_load_uri(w->view, w->start_uri.c_str());

  gtk_widget_show(GTK_WIDGET(w->view));
  if (cfg.maximized) gtk_window_maximize(win);
  if (cfg.fullscreen) gtk_window_fullscreen(win);
  Window* raw = w.get();
  rt.windows.push_back(std::move(w));
  if (cfg.visible) {
    show(*raw);
    if (cfg.focus) focus(*raw);
  }
}

}  // namespace vindle::shell
