// The shell's own "plugin:" commands: the page's listeners and events, its window, and the plugins.

#include "permissions.hpp"
#include "shell/app_state.hpp"

#include <nlohmann/json.hpp>

namespace vindle::shell {

namespace {

using nlohmann::json;

const std::string* string_member(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// For example ("event", "listen", "expected a string") gives "invalid args `event` for command
// `listen`: expected a string".
std::string bad_args(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// "plugin:event|...": the page's listeners and the events it sends itself.
bool event_command(Window& w, std::string_view command, const json& args, const Responder& r) {
  AppState& rt = *w.rt;
  const std::string* event = string_member(args, "event");
  // Rejects the call itself on failure, so each caller then returns true: the call is answered,
  // not unknown.
  auto need_event = [&]() {
    if (!event) {
      reject_text(r, bad_args("event", command, "expected a string"));
      return false;
    }
    if (!is_valid_event_name(*event)) {
      reject_text(r, bad_args("event", command,
                              "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
      return false;
    }
    return true;
  };
  if (command == "listen") {
    if (!need_event()) return true;
    std::optional<std::string> target;
    // A missing or null target, or {"kind":"Any"}, leaves `target` empty. {"kind":"Window"} with a
    // label keeps that label.
    if (auto t = args.find("target"); t != args.end() && !t->is_null()) {
      const std::string* kind = string_member(*t, "kind");
      const std::string* label = string_member(*t, "label");
      if (kind && *kind == "Any") {
      } else if (kind && *kind == "Window" && label) {
        target = *label;
      } else {
        reject_text(r,
                    bad_args("target", command, "expected {\"kind\":\"Any\"} or {\"kind\":\"Window\",\"label\":...}"));
        return true;
      }
    }
    // The handler is only validated here; it is not stored.
    if (auto h = args.find("handler"); h != args.end() && !h->is_number_unsigned()) {
      reject_text(r, bad_args("handler", command, "expected a non-negative integer"));
      return true;
    }
    // The counter lives in the shared app state, so ids stay distinct across all windows. The page
    // receives the id as JSON number text.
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
    // A listener is removed only when both id and event match. An id that matches nothing still
    // resolves null.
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
    // Compact JSON, with invalid UTF-8 replaced instead of throwing. A missing payload is sent as
    // null.
    std::string payload = p == args.end() ? "null" : p->dump(-1, ' ', false, json::error_handler_t::replace);
    // Only "emit_to" carries a label. The page's call resolves once the event is queued, not when
    // it is delivered.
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
    // Starts a move with button 1 at the pointer's screen position, taking the current event's
    // time.
    gtk_window_begin_move_drag(GTK_WINDOW(w.gtk), 1, x, y, gtk_get_current_event_time());
  }
  // Resolves even when no button is held and no drag starts.
  r.resolve("null");
}

// "plugin:window|...": the granted changes to a window. `label` defaults to the calling window.
bool window_command(Window& caller, std::string_view command, const json& args, const Responder& r) {
  static constexpr std::string_view offered[] = {"show", "hide", "set_focus", "start_dragging"};
  // Any command outside this list returns false, so it is reported as not offered.
  if (std::find(std::begin(offered), std::end(offered), command) == std::end(offered)) return false;
  const std::string* label = string_member(args, "label");
  // With no label the calling window is used. A label naming no window is rejected.
  Window* w = label ? caller.rt->find(*label) : &caller;
  if (!w) {
    reject_text(r, "window not found: " + *label);
    return true;
  }
  if (command == "show") show(*w);
  else if (command == "hide") gtk_widget_hide(w->gtk);
  else if (command == "set_focus") focus(*w);
  else {
    // start_dragging settles the call itself, including its own rejection.
    start_dragging(*w, r);
    return true;
  }
  r.resolve("null");
  return true;
}
}  // namespace

void plugin_call(Window& w, const std::string& name, const std::string& args_text, const Responder& r) {
  AppState& rt = *w.rt;
  // Every window loads the embedded page only, so the caller is always the local page.
  if (!rt.ctx.permissions || !permissions::is_allowed(*rt.ctx.permissions, name, w.label, true)) {
    reject_text(r, "Command " + name + " not allowed by ACL");
    return;
  }
  // Drops the "plugin:" prefix, which page_call has already checked. For "plugin:window|show",
  // `area` is "window" and `command` is "show".
  std::string_view rest = std::string_view(name).substr(7);
  auto bar = rest.find('|');
  // A name with no bar gets the same ACL rejection.
  if (bar == std::string_view::npos) {
    reject_text(r, "Command " + name + " not allowed by ACL");
    return;
  }
  auto area = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  // Parsing without exceptions: bad JSON yields a discarded value instead of throwing.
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
    // Only the first plugin whose name equals the area is asked. For "plugin:opener|open_url" that
    // is the opener, which is given its own copy of the arguments.
    for (auto& p : rt.plugins) {
      if (p->name() != area) continue;
      PluginCall call{std::string(command), args, w.label, r};
      handled = p->invoke(call, rt.ctx);
      break;
    }
  }
  if (!handled) reject_text(r, "Command " + name + " is not offered by this window shell");
}

}  // namespace vindle::shell
