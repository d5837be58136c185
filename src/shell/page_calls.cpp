// The page's calls: the web view's messages, checked and dispatched, and their reply slots.

#include "log/log.hpp"
#include "shell/app_state.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc.hpp"
#include "shell/main_thread.hpp"
#include "text/utf8.hpp"

namespace vindle::shell {

namespace {

// The web view's reply object, released on the main thread whichever thread drops the last copy.
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, GFreeWith<webkit_script_message_reply_unref>>;

struct ReplySlot {
  GObjectPtr<JSCContext> context;
  ReplyPtr reply;
  bool answered = false;  // main thread only
};

// The reply's text, valid UTF-8; made on the thread that settles the call, not on the main thread.
std::string reply_body(bool ok, std::string_view text) {
  auto body = ok ? ipc::reply_ok(text) : ipc::reply_error(text);
  if (!text::valid_utf8(body)) body = text::lossy_utf8(body);
  return body;
}

// The reply as a script string, handed over as bytes rather than as a C string: the script engine
// takes a text of plain ASCII, as most replies are, as it is, where from a C string it converts
// every text to UTF-16 first (~7 ms on the main thread for each MB of a big list).
void answer(ReplySlot& slot, std::string body) {
  if (slot.answered) return;
  slot.answered = true;
  auto* owned = new std::string(std::move(body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GObjectPtr<JSCValue> v =
      GObjectPtr<JSCValue>::adopt(jsc_value_new_string_from_bytes(slot.context.get(), bytes.get()));
  webkit_script_message_reply_return_value(slot.reply.get(), v.get());
}

void release(ReplySlot* p) {
  // A call that nobody settled still ends, so that the page's promise does not hang.
  answer(*p, reply_body(false, ipc::json_string("the call ended without an answer")));
  delete p;
}

std::shared_ptr<ReplySlot> hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto* s = new ReplySlot{GObjectPtr<JSCContext>::ref(context), ReplyPtr(webkit_script_message_reply_ref(reply))};
  return {s, [](ReplySlot* p) {
            if (on_main_thread()) release(p);
            else post_to_main([p] { release(p); });
          }};
}

// A call settled on the main thread (the shell's own operations, host_os) is answered at once, in
// the same turn of the main loop; one settled by a task goes through the main loop.
Responder responder_for(std::shared_ptr<ReplySlot> slot) {
  return Responder([slot = std::move(slot)](bool ok, std::string text) {
    auto body = reply_body(ok, text);
    if (on_main_thread()) {
      answer(*slot, std::move(body));
      return;
    }
    post_to_main([slot, body = std::move(body)]() mutable { answer(*slot, std::move(body)); });
  });
}

}  // namespace

void reject_text(const Responder& r, std::string_view text) { r.reject(ipc::json_string(text)); }

namespace {

void page_call(Window& w, JSCValue* message, const Responder& r) {
  AppState& rt = *w.rt;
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

}  // namespace

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) noexcept {
  try {
    auto slot = hold_reply(reply, jsc_value_get_context(message));
    Responder r = responder_for(std::move(slot));
    try {
      page_call(*static_cast<Window*>(data), message, r);
    } catch (const std::exception& e) { reject_text(r, std::string("the window shell failed: ") + e.what()); }
  } catch (...) { webkit_script_message_reply_return_error_message(reply, "the window shell failed"); }
  return TRUE;
}

}  // namespace vindle::shell
