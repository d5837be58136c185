#pragma once
// The window shell's own state, shared by its parts: the windows with their listeners, the events
// on their way to the page, and what the loop was built with. Main thread only, but the outbox.

#include "context.hpp"
#include "shell/app.hpp"
#include "shell/application.hpp"
#include "shell/backlog.hpp"
#include "shell/command.hpp"
#include "shell/gobject.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vindle::shell {

inline constexpr std::string_view kTarget = "colima_vindle_lib::shell";

// The thread that runs the loop, set as it starts.
extern std::atomic<std::thread::id> MAIN_THREAD;

inline bool on_main_thread() { return std::this_thread::get_id() == MAIN_THREAD.load(); }

struct Listener {
  std::uint64_t id;
  std::string event;
  std::optional<std::string> target;  // nullopt: any window
};

struct AppState;

struct Window {
  AppState* rt = nullptr;
  std::string label;
  GtkWidget* gtk = nullptr;  // held by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  bool shows_embedded_page = false;  // follows the view's address, checked once per change
  std::vector<Listener> listeners;
  std::string start_uri;
  std::vector<std::chrono::steady_clock::time_point> page_deaths;  // within the last minute
  bool page_given_up = false;  // the view is out of the window, held here, a message in its place
  GObjectPtr<WebKitWebView> held_view;
};

struct Outbox;

struct AppState : std::enable_shared_from_this<AppState> {
  context::AppContext ctx;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupHook setup;
  std::function<void()> new_document;
  GMainLoopPtr loop;
  std::vector<std::unique_ptr<Window>> windows;
  std::optional<int> exit_status;
  std::optional<RunError> error;
  std::uint64_t next_listener = 1;
  AppHandle app;
  bool ending = false;
  std::shared_ptr<Outbox> outbox;
  bool delivering = false;  // a round of event scripts is in flight

  Window* find(std::string_view label) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w->label == label; });
    return it == windows.end() ? nullptr : it->get();
  }

  void quit(int status) {
    if (!exit_status) exit_status = status;
    if (loop) g_main_loop_quit(loop.get());
  }
};

// One event on its way to the page: to every window when `label` is empty, else to the window
// `label`, to the listeners whose target is any window or that one.
struct Outgoing {
  std::string event;
  std::string payload;
  std::optional<std::string> label;
  std::shared_ptr<Backlog> backlog;
};

// What tasks hand to the main thread. Shared with the application handle so that a task never
// holds the state itself.
struct Outbox {
  std::mutex mu;
  std::vector<Outgoing> queue;
  bool posted = false;  // a flush is on its way to the main thread
};

// One delivery round: a call of the page's delivery function per window that has listeners for

// ---- what one part offers the others ----------------------------------------------------------

// Event delivery: queues one event for the next round.
void enqueue(const std::shared_ptr<Outbox>& outbox, std::weak_ptr<AppState> rt, Outgoing e);

// The page's calls.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) noexcept;
void reject_text(const Responder& r, std::string_view text);

// The shell's own "plugin:" commands, past the page's checks.
void plugin_call(Window& w, const std::string& name, const std::string& args_text, const Responder& r);

// The embedded assets under the "app" scheme; `data` is the AppState.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept;

// Navigation policy and the view's address; `data` is the Window.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept;
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept;
void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept;
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept;

// Windows.
void create_window(AppState& rt, const context::WindowConfig& cfg);
inline void show(Window& w) { gtk_widget_show(w.gtk); }
inline void focus(Window& w) { gtk_window_present(GTK_WINDOW(w.gtk)); }

}  // namespace vindle::shell
