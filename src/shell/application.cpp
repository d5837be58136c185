#include "shell/application.hpp"

#include "log/log.hpp"
#include "permissions.hpp"
#include "shell/assets.hpp"
#include "shell/backlog.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc.hpp"
#include "shell/main_thread.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

namespace vindle::shell {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "colima_vindle_lib::shell";
constexpr const char* kScheme = "app";
constexpr std::string_view kStartPrefix = "app://localhost/";

std::atomic<std::thread::id> MAIN_THREAD{};

bool on_main_thread() { return std::this_thread::get_id() == MAIN_THREAD.load(); }

struct Listener {
  std::uint64_t id;
  std::string event;
  std::optional<std::string> target;  // nullopt: any window
};

struct Runtime;

struct Window {
  Runtime* rt = nullptr;
  std::string label;
  GtkWidget* gtk = nullptr;  // held by GTK's list of toplevels until destroyed
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool shows_embedded_page = false;  // follows the view's address, checked once per change
  std::vector<Listener> listeners;
  std::string start_uri;
  std::vector<std::chrono::steady_clock::time_point> page_deaths;  // within the last minute
  bool page_given_up = false;  // the view is out of the window, held here, a message in its place
};

struct Outbox;

struct Runtime : std::enable_shared_from_this<Runtime> {
  context::AppContext ctx;
  std::vector<std::unique_ptr<Plugin>> plugins;
  CommandHandler handler;
  SetupHook setup;
  std::function<void()> new_document;
  GMainLoop* loop = nullptr;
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
    if (loop) g_main_loop_quit(loop);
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
// holds the runtime itself.
struct Outbox {
  std::mutex mu;
  std::vector<Outgoing> queue;
  bool posted = false;  // a flush is on its way to the main thread
};

// One delivery round: a call of the page's delivery function per window that has listeners for
// any of its events. The next round starts when the last call of this one has run.
struct Round {
  std::weak_ptr<Runtime> rt;
  int calls = 0;
};

void flush(Runtime& rt);

void leave_backlogs(std::vector<Outgoing>& events) {
  for (auto& e : events) {
    if (e.backlog) e.backlog->taken(e.payload.size());
  }
  events.clear();
}

void round_done(Round* round) {
  if (--round->calls > 0) return;
  std::unique_ptr<Round> owned(round);
  if (auto rt = round->rt.lock()) {
    rt->delivering = false;
    flush(*rt);
  }
}

void on_round_run(GObject* view, GAsyncResult* result, gpointer data) noexcept {
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(v);
  if (error) g_error_free(error);
  round_done(static_cast<Round*>(data));
}

// The round's text as the function's one argument, handed over without a copy.
GVariant* round_argument(std::string text) {
  auto* owned = new std::string(std::move(text));
  // A GVariant string is its bytes and the terminating NUL, which std::string keeps after them.
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,
                                             [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, owned));
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", ipc::DELIVER_ARGUMENT, value);
  return g_variant_ref_sink(g_variant_builder_end(&args));
}

// Hands everything queued since the last round to the page in one call per window, each event its
// own `deliver` call in order. At most one round is in flight: a page that is slow to run them holds
// the events back in the queue, and so in their streams, rather than in the web view. The events
// leave their backlogs as their round goes out, so that a stream fills the next round meanwhile.
void flush(Runtime& rt) {
  if (rt.delivering) return;
  std::vector<Outgoing> events;
  {
    std::lock_guard lock(rt.outbox->mu);
    events.swap(rt.outbox->queue);
    rt.outbox->posted = false;
  }
  if (events.empty()) return;
  auto round = std::make_unique<Round>();
  round->rt = rt.weak_from_this();
  std::vector<std::pair<Window*, std::string>> calls;
  for (auto& w : rt.windows) {
    ipc::DeliveryRound batch;
    std::vector<std::uint64_t> ids;
    for (const auto& e : events) {
      if (e.label && w->label != *e.label) continue;
      ids.clear();
      for (const auto& l : w->listeners) {
        if (l.event != e.event) continue;
        if (e.label && l.target && *l.target != *e.label) continue;
        ids.push_back(l.id);
      }
      if (!ids.empty()) batch.add(ids, e.event, e.payload);
    }
    if (!batch.empty()) calls.emplace_back(w.get(), batch.finish());
  }
  leave_backlogs(events);
  if (calls.empty()) return;
  round->calls = static_cast<int>(calls.size());
  rt.delivering = true;
  Round* raw = round.release();
  for (auto& [w, text] : calls) {
    GVariant* args = round_argument(std::move(text));
    webkit_web_view_call_async_javascript_function(w->view, ipc::DELIVER_FUNCTION.data(),
                                                   static_cast<gssize>(ipc::DELIVER_FUNCTION.size()), args, nullptr,
                                                   nullptr, nullptr, on_round_run, raw);
    g_variant_unref(args);
  }
}

// Queues one event; the main thread is asked to flush once per round, not once per event.
void enqueue(const std::shared_ptr<Outbox>& outbox, std::weak_ptr<Runtime> rt, Outgoing e) {
  if (e.backlog) e.backlog->add(e.payload.size());
  {
    std::lock_guard lock(outbox->mu);
    outbox->queue.push_back(std::move(e));
    if (outbox->posted) return;
    outbox->posted = true;
  }
  post_to_main([rt = std::move(rt)] {
    if (auto r = rt.lock()) flush(*r);
  });
}

void show(Window& w) { gtk_widget_show(w.gtk); }
void focus(Window& w) { gtk_window_present(GTK_WINDOW(w.gtk)); }

class AppImpl final : public App {
 public:
  AppImpl(std::weak_ptr<Runtime> rt, std::shared_ptr<Outbox> outbox) : rt_(std::move(rt)), outbox_(std::move(outbox)) {}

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
    auto act = [](Runtime& r, std::string_view l) {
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

  std::weak_ptr<Runtime> rt_;
  std::shared_ptr<Outbox> outbox_;
};

// ---- replies ---------------------------------------------------------------------------------

// The web view's reply object, released on the main thread whichever thread drops the last copy.
struct ReplySlot {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  bool answered = false;  // main thread only
};

void answer(ReplySlot& slot, bool ok, std::string_view text) {
  if (slot.answered) return;
  slot.answered = true;
  auto body = ok ? ipc::reply_ok(text) : ipc::reply_error(text);
  GObjectPtr<JSCValue> v = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(slot.context, body.c_str()));
  webkit_script_message_reply_return_value(slot.reply, v.get());
}

void release(ReplySlot* p) {
  // A call that nobody settled still ends, so that the page's promise does not hang.
  answer(*p, false, ipc::json_string("the call ended without an answer"));
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
  delete p;
}

std::shared_ptr<ReplySlot> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* s = new ReplySlot{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return {s, [](ReplySlot* p) {
            if (on_main_thread()) release(p);
            else post_to_main([p] { release(p); });
          }};
}

// A call settled on the main thread (the shell's own operations, host_os) is answered at once, in
// the same turn of the main loop; one settled by a task goes through the main loop.
Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return Responder([slot = std::move(slot)](bool ok, std::string text) {
    if (on_main_thread()) {
      answer(*slot, ok, text);
      return;
    }
    post_to_main([slot, ok, text = std::move(text)] { answer(*slot, ok, text); });
  });
}

void reject_text(const Responder& r, std::string_view text) { r.reject(ipc::json_string(text)); }

// ---- the shell's own operations ---------------------------------------------------------------

const std::string* string_member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::string bad_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// "plugin:event|...": the page's listeners and the events it sends itself.
bool event_command(Window& w, std::string_view command, const json& args, const Responder& r) {
  Runtime& rt = *w.rt;
  const std::string* event = string_member(args, "event");
  auto need_event = [&]() {
    if (!event) {
      reject_text(r, bad_args("event", command, "expected a string"));
      return false;
    }
    if (!is_valid_event_name(*event)) {
      reject_text(r, bad_args("event", command, "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
      return false;
    }
    return true;
  };
  if (command == "listen") {
    if (!need_event()) return true;
    std::optional<std::string> target;
    if (auto t = args.find("target"); t != args.end() && !t->is_null()) {
      const std::string* kind = string_member(*t, "kind");
      const std::string* label = string_member(*t, "label");
      if (kind && *kind == "Any") {
      } else if (kind && *kind == "Window" && label) {
        target = *label;
      } else {
        reject_text(r, bad_args("target", command, "expected {\"kind\":\"Any\"} or {\"kind\":\"Window\",\"label\":...}"));
        return true;
      }
    }
    if (auto h = args.find("handler"); h != args.end() && !h->is_number_unsigned()) {
      reject_text(r, bad_args("handler", command, "expected a non-negative integer"));
      return true;
    }
    auto id = rt.next_listener++;
    w.listeners.push_back({id, *event, std::move(target)});
    r.resolve(std::to_string(id));
    return true;
  }
  if (command == "unlisten") {
    if (!need_event()) return true;
    auto id = args.find("eventId");
    if (id == args.end() || !id->is_number_unsigned()) {
      reject_text(r, bad_args("eventId", command, "expected a non-negative integer"));
      return true;
    }
    auto n = id->get<std::uint64_t>();
    std::erase_if(w.listeners, [&](const Listener& l) { return l.id == n && l.event == *event; });
    r.resolve("null");
    return true;
  }
  if (command == "emit" || command == "emit_to") {
    if (!need_event()) return true;
    std::optional<std::string> label;
    if (command == "emit_to") {
      const std::string* l = string_member(args, "label");
      if (!l) {
        reject_text(r, bad_args("label", command, "expected a string"));
        return true;
      }
      label = *l;
    }
    auto p = args.find("payload");
    std::string payload = p == args.end() ? "null" : p->dump(-1, ' ', false, json::error_handler_t::replace);
    enqueue(rt.outbox, rt.weak_from_this(), Outgoing{*event, std::move(payload), std::move(label), nullptr});
    r.resolve("null");
    return true;
  }
  return false;
}

void start_dragging(Window& w, const Responder& r) {
  GdkWindow* gw = gtk_widget_get_window(w.gtk);
  if (!gw) {
    reject_text(r, "the window is not shown");
    return;
  }
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gw)));
  GdkModifierType mask{};
  gdk_window_get_device_position(gw, pointer, nullptr, nullptr, &mask);
  // A press that is already over has nothing left to follow: starting a move then would leave the
  // window stuck to the pointer.
  if (mask & GDK_BUTTON1_MASK) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.gtk), 1, x, y, gtk_get_current_event_time());
  }
  r.resolve("null");
}

// "plugin:window|...": the granted changes to a window. `label` defaults to the calling window.
bool window_command(Window& caller, std::string_view command, const json& args, const Responder& r) {
  static constexpr std::string_view offered[] = {"show", "hide", "set_focus", "start_dragging"};
  if (std::find(std::begin(offered), std::end(offered), command) == std::end(offered)) return false;
  const std::string* label = string_member(args, "label");
  Window* w = label ? caller.rt->find(*label) : &caller;
  if (!w) {
    reject_text(r, "window not found: " + *label);
    return true;
  }
  if (command == "show") show(*w);
  else if (command == "hide") gtk_widget_hide(w->gtk);
  else if (command == "set_focus") focus(*w);
  else {
    start_dragging(*w, r);
    return true;
  }
  r.resolve("null");
  return true;
}

void plugin_call(Window& w, const std::string& name, const std::string& args_text, const Responder& r) {
  Runtime& rt = *w.rt;
  // Every window loads the embedded page only, so the caller is always the local page.
  if (!rt.ctx.permissions || !permissions::is_allowed(*rt.ctx.permissions, name, w.label, true)) {
    reject_text(r, "Command " + name + " not allowed by ACL");
    return;
  }
  std::string_view rest = std::string_view(name).substr(7);
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    reject_text(r, "Command " + name + " not allowed by ACL");
    return;
  }
  auto area = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  json args = json::parse(args_text, nullptr, false);
  if (args.is_discarded()) {
    reject_text(r, "invalid args for command `" + name + "`: not JSON");
    return;
  }
  bool handled = false;
  if (area == "event") {
    handled = event_command(w, command, args, r);
  } else if (area == "window") {
    handled = window_command(w, command, args, r);
  } else {
    for (auto& p : rt.plugins) {
      if (p->name() != area) continue;
      PluginCall call{std::string(command), args, w.label, r};
      handled = p->invoke(call, rt.ctx);
      break;
    }
  }
  if (!handled) reject_text(r, "Command " + name + " is not offered by this window shell");
}

// ---- the page's calls -------------------------------------------------------------------------

void page_call(Window& w, JSCValue* message, const Responder& r) {
  Runtime& rt = *w.rt;
  if (!w.shows_embedded_page) {
    const char* uri = webkit_web_view_get_uri(w.view);
    log::write(log::Level::warn, kTarget, "refused a call from a page that is not the embedded one",
               {{"uri", uri ? uri : ""}});
    reject_text(r, "calls are accepted only from the embedded page");
    return;
  }
  if (!jsc_value_is_object(message)) {
    reject_text(r, "invalid call: expected an object with `cmd` and `args`");
    return;
  }
  auto cmd = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "cmd"));
  if (!cmd || !jsc_value_is_string(cmd.get())) {
    reject_text(r, "invalid call: `cmd` must be a string");
    return;
  }
  // The name whole, NULs included: taken as a C string, "host_os\u0000x" would pass for host_os.
  GBytesPtr name_bytes(jsc_value_to_string_as_bytes(cmd.get()));
  std::string name;
  if (name_bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(name_bytes.get(), &size));
    if (data) name.assign(data, size);
  }
  auto args = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(message, "args"));
  std::string args_json = "{}";
  if (args && !jsc_value_is_undefined(args.get())) {
    GCharPtr text(jsc_value_to_json(args.get(), 0));
    if (!text) {
      reject_text(r, "invalid args for command `" + name + "`: not representable as JSON");
      return;
    }
    args_json = text.get();
  }
  if (name.starts_with("plugin:")) {
    plugin_call(w, name, args_json, r);
    return;
  }
  CommandCall call{name, std::move(args_json), r};
  if (!rt.handler || !rt.handler(call, rt.app)) reject_text(r, "Command " + name + " not found");
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) noexcept {
  try {
    auto slot = hold_reply(reply, jsc_value_get_context(message));
    Responder r = responder_for(std::move(slot));
    try {
      page_call(*static_cast<Window*>(data), message, r);
    } catch (const std::exception& e) {
      reject_text(r, std::string("the window shell failed: ") + e.what());
    }
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "the window shell failed");
  }
  return TRUE;
}

// ---- the embedded assets ----------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view type,
                 std::string* body) {
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  std::string ct(type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), ct.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", ct.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  try {
    auto& rt = *static_cast<Runtime*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    std::string path;
    bool ours = false;
    if (parsed) {
      const char* host = g_uri_get_host(parsed);
      ours = host && std::string_view(host) == "localhost";
      path = g_uri_get_path(parsed);
      g_uri_unref(parsed);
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
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "the window shell failed");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  }
}

// ---- navigation -------------------------------------------------------------------------------

bool external_link(std::string_view uri) {
  GCharPtr scheme(g_uri_parse_scheme(std::string(uri).c_str()));
  if (!scheme) return false;
  std::string_view s = scheme.get();
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

const char* decision_uri(WebKitPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// The web view shows the embedded page and nothing else: other addresses are refused in every frame,
// and new-window links to the desktop's kinds of address go to the desktop's handler.
void decide(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  try {
    decide(*static_cast<Window*>(data), decision, type);
  } catch (...) {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void decide(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    const char* uri = decision_uri(decision);
    if (uri && ipc::is_embedded_page(uri)) {
      webkit_policy_decision_use(decision);
    } else {
      log::write(log::Level::debug, kTarget, "refused a navigation away from the embedded page", {{"uri", uri ? uri : ""}});
      webkit_policy_decision_ignore(decision);
    }
    return;
  }
  const char* uri = decision_uri(decision);
  std::string link = uri ? uri : "";
  webkit_policy_decision_ignore(decision);
  if (!external_link(link)) return;
  for (auto& p : w.rt->plugins) {
    if (p->open_new_window_link(link, w.rt->ctx)) break;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) noexcept { return nullptr; }

void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
  const char* uri = webkit_web_view_get_uri(view);
  try {
    static_cast<Window*>(data)->shows_embedded_page = uri && ipc::is_embedded_page(uri);
  } catch (...) {
    static_cast<Window*>(data)->shows_embedded_page = false;
  }
}

// A new document starts without listeners: those of the one before died with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) noexcept {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_STARTED) w->listeners.clear();
  if (event == WEBKIT_LOAD_COMMITTED && w->rt->new_document) {
    try {
      w->rt->new_document();
    } catch (const std::exception& e) {
      log::write(log::Level::warn, kTarget, std::string("new document hook: ") + e.what());
    }
  }
}

// ---- the page's process -----------------------------------------------------------------------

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
  g_object_ref(w.view);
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
  } catch (...) {
  }
}

void on_window_destroy(GtkWidget*, gpointer data) noexcept {
  auto* w = static_cast<Window*>(data);
  Runtime* rt = w->rt;
  g_signal_handlers_disconnect_by_data(w->content, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_object_unref(w->content);
  if (w->page_given_up) g_object_unref(w->view);
  std::erase_if(rt->windows, [&](const auto& p) { return p.get() == w; });
  // The last window gone ends the program.
  if (rt->windows.empty() && !rt->ending) rt->quit(0);
}

// ---- windows ----------------------------------------------------------------------------------

void create_window(Runtime& rt, const context::WindowConfig& cfg) {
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

  w->content = webkit_user_content_manager_new();
  g_signal_connect(w->content, "script-message-with-reply-received::ipc", G_CALLBACK(on_page_message), w.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "ipc", nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", w->content, "web-context",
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

gboolean on_end_signal(gpointer data) noexcept {
  static_cast<Runtime*>(data)->quit(0);
  return G_SOURCE_CONTINUE;
}

gboolean first_turn(gpointer data) noexcept {
  auto& rt = *static_cast<Runtime*>(data);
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
  auto rt = std::make_shared<Runtime>();
  rt->ctx = std::move(ctx);
  rt->plugins = std::move(plugins_);
  rt->handler = std::move(handler_);
  rt->setup = std::move(setup_);
  rt->new_document = std::move(new_document_);
  rt->outbox = std::make_shared<Outbox>();
  rt->app = std::make_shared<AppImpl>(rt, rt->outbox);

  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kScheme, on_asset_request, rt.get(), nullptr);

  rt->loop = g_main_loop_new(nullptr, FALSE);
  g_idle_add_full(G_PRIORITY_HIGH, first_turn, rt.get(), nullptr);
  // A request to end from outside ends the loop as Quit does: the windows and the tray icon are
  // released on the way out instead of being left behind by a killed process.
  std::vector<guint> signal_sources;
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(sig, on_end_signal, rt.get()));
  g_main_loop_run(rt->loop);
  for (guint id : signal_sources) g_source_remove(id);

  // The shell releases its windows; the tasks are left to end with the process.
  rt->ending = true;
  while (!rt->windows.empty()) gtk_widget_destroy(rt->windows.back()->gtk);
  g_main_loop_unref(rt->loop);
  rt->loop = nullptr;
  if (rt->error) return std::unexpected(*rt->error);
  return rt->exit_status.value_or(0);
}

}  // namespace vindle::shell
