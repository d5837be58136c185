// Event delivery: the outbox that tasks fill and the rounds that hand it to the pages.

#include "shell/app_state.hpp"
#include "shell/gobject.hpp"
#include "shell/ipc.hpp"
#include "shell/main_thread.hpp"

namespace vindle::shell {

namespace {

struct Round {
  std::weak_ptr<AppState> rt;
  int calls = 0;
};

void flush(AppState& rt);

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
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
  GErrorPtr owned_error(error);
  round_done(static_cast<Round*>(data));
}

// The round's text as the function's one argument, handed over without a copy.
GVariantPtr round_argument(std::string text) {
  auto* owned = new std::string(std::move(text));
  // A GVariant string is its bytes and the terminating NUL, which std::string keeps after them.
  GBytesPtr bytes(g_bytes_new_with_free_func(
      owned->c_str(), owned->size() + 1, [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, owned));
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes.get(), TRUE);
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", ipc::DELIVER_ARGUMENT, value);
  return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&args)));
}

// Hands everything queued since the last round to the page in one call per window, each event its
// own `deliver` call in order. At most one round is in flight: a page that is slow to run them holds
// the events back in the queue, and so in their streams, rather than in the web view. The events
// leave their backlogs as their round goes out, so that a stream fills the next round meanwhile.
void flush(AppState& rt) {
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
    GVariantPtr args = round_argument(std::move(text));
    webkit_web_view_call_async_javascript_function(w->view, ipc::DELIVER_FUNCTION.data(),
                                                   static_cast<gssize>(ipc::DELIVER_FUNCTION.size()), args.get(),
                                                   nullptr, nullptr, nullptr, on_round_run, raw);
  }
}

}  // namespace

// Queues one event; the main thread is asked to flush once per round, not once per event.
void enqueue(const std::shared_ptr<Outbox>& outbox, std::weak_ptr<AppState> rt, Outgoing e) {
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
}  // namespace vindle::shell
