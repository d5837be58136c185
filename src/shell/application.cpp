#include "shell/application.hpp"

#include "shell/app_state.hpp"
#include "shell/main_thread.hpp"

#include <glib-unix.h>

#include <csignal>

namespace vindle::shell {

std::atomic<std::thread::id> MAIN_THREAD{};

namespace {

constexpr const char* kScheme = "app";

class AppImpl final : public App {
 public:
  AppImpl(std::weak_ptr<AppState> rt, std::shared_ptr<Outbox> outbox)
      : rt_(std::move(rt)), outbox_(std::move(outbox)) {}

  bool emit(std::string_view event, std::string payload_json) override {
    return send(event, std::move(payload_json), {}, nullptr);
  }

  bool emit_counted(std::string_view event, std::string payload_json, std::shared_ptr<Backlog> backlog) override {
    return send(event, std::move(payload_json), {}, std::move(backlog));
  }

  bool emit_to(std::string_view window_label, std::string_view event, std::string payload_json) override {
    return send(event, std::move(payload_json), std::string(window_label), nullptr);
  }

  void exit(int status) override {
    post_to_main([rt = rt_, status] {
      if (auto r = rt.lock()) r->quit(status);
    });
  }

  bool show_window(std::string_view label) override {
    auto act = [](AppState& r, std::string_view l) {
      Window* w = r.find(l);
      if (!w) return false;
      show(*w);
      focus(*w);
      return true;
    };
    if (on_main_thread()) {
      auto r = rt_.lock();
      return r && act(*r, label);
    }
    // From a worker the outcome cannot be known without waiting for the main thread.
    post_to_main([rt = rt_, l = std::string(label), act] {
      if (auto r = rt.lock()) act(*r, l);
    });
    return true;
  }

 private:
  bool send(std::string_view event, std::string payload, std::optional<std::string> label,
            std::shared_ptr<Backlog> backlog) {
    // The payload is the program's own serialisers' JSON text: reading it again here would cost
    // a lexer's pass over every line of a stream for nothing.
    if (!is_valid_event_name(event)) return false;
    if (rt_.expired()) return false;
    enqueue(outbox_, rt_, Outgoing{std::string(event), std::move(payload), std::move(label), std::move(backlog)});
    return true;
  }

  std::weak_ptr<AppState> rt_;
  std::shared_ptr<Outbox> outbox_;
};

gboolean on_end_signal(gpointer data) noexcept {
  static_cast<AppState*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

gboolean first_turn(gpointer data) noexcept {
  auto& rt = *static_cast<AppState*>(data);
  try {
    for (const auto& cfg : rt.ctx.config.windows) {
      if (cfg.create) create_window(rt, cfg);
    }
    if (rt.setup) {
      auto r = rt.setup(rt.app);
      if (!r) {
        rt.error = RunError{RunError::Kind::setup, "error encountered during setup hook: " + r.error()};
        rt.quit(101);
      }
    }
  } catch (const std::exception& e) {
    rt.error = RunError{RunError::Kind::setup, std::string("error encountered during setup hook: ") + e.what()};
    rt.quit(101);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::on_new_document(std::function<void()> hook) {
  new_document_ = std::move(hook);
  return *this;
}

std::expected<int, RunError> Builder::run(context::AppContext ctx) {
  MAIN_THREAD.store(std::this_thread::get_id());
  // The main thread holds the default context from here to the end of the process. A context that
  // nobody holds lets the thread posting to it run the function itself, so a task's window or tray
  // call would run on a worker: before the loop starts, and after it ends while the windows are torn
  // down. Held, such calls wait in the context: until the loop runs, or, after it, for good.
  g_main_context_acquire(nullptr);
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(RunError{RunError::Kind::build, "failed to initialise GTK: cannot open the display"});
  }
  auto rt = std::make_shared<AppState>();
  rt->ctx = std::move(ctx);
  rt->plugins = std::move(plugins_);
  rt->handler = std::move(handler_);
  rt->setup = std::move(setup_);
  rt->new_document = std::move(new_document_);
  rt->outbox = std::make_shared<Outbox>();
  rt->app = std::make_shared<AppImpl>(rt, rt->outbox);

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kScheme, on_asset_request, rt.get(), nullptr);

  rt->loop.reset(g_main_loop_new(nullptr, FALSE));
  g_idle_add_full(G_PRIORITY_HIGH, first_turn, rt.get(), nullptr);
  // A request to end from outside ends the loop as Quit does: the windows and the tray icon are
  // released on the way out instead of being left behind by a killed process.
  std::vector<guint> signal_sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal_sources.push_back(g_unix_signal_add(sig, on_end_signal, rt.get()));
  g_main_loop_run(rt->loop.get());
  for (guint id : signal_sources) g_source_remove(id);

  // The shell releases its windows; the tasks are left to end with the process.
  rt->ending = true;
  while (!rt->windows.empty()) gtk_widget_destroy(rt->windows.back()->gtk);
  rt->loop.reset();
  if (rt->error) return std::unexpected(*rt->error);
  return rt->exit_status.value_or(0);
}

}  // namespace vindle::shell
