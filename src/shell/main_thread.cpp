/*
 * Heap-boxes the callable for the default GLib main context; run_box calls it once and removes the
 * source, then GLib frees the box with free_box.
 */
#include "shell/main_thread.hpp"

#include <glib.h>

namespace vindle::shell {

namespace {
using Box = std::move_only_function<void()>;

gboolean run_box(gpointer data) noexcept {
  (*static_cast<Box*>(data))();
  return G_SOURCE_REMOVE;
}

void free_box(gpointer data) noexcept { delete static_cast<Box*>(data); }
}  // namespace

void post_to_main(std::move_only_function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_box, new Box(std::move(fn)), free_box);
}

}  // namespace vindle::shell
