#pragma once
// Owning handles for GLib memory and GObject references: one release per handle, on purpose.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace vindle::shell {

// A strong reference to a GObject. `adopt` takes over a reference the caller owns (a "transfer
// full" return); `ref` adds one of its own. Floating references are sunk by `adopt`.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* p) {
    if (p && g_object_is_floating(p)) g_object_ref_sink(p);
    return GObjectPtr(p);
  }
  static GObjectPtr ref(T* p) { return GObjectPtr(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GObjectPtr(const GObjectPtr& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GObjectPtr() {
    if (p_) g_object_unref(p_);
  }

  T* get() const { return p_; }
  T* release() { return std::exchange(p_, nullptr); }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  explicit GObjectPtr(T* p) : p_(p) {}
  T* p_ = nullptr;
};

// Plain GLib allocations and boxed values with their own free function.
template <auto Free>
struct GFreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};

using GCharPtr = std::unique_ptr<char, GFreeWith<g_free>>;
using GErrorPtr = std::unique_ptr<GError, GFreeWith<g_error_free>>;
using GBytesPtr = std::unique_ptr<GBytes, GFreeWith<g_bytes_unref>>;
using GUriPtr = std::unique_ptr<GUri, GFreeWith<g_uri_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, GFreeWith<g_variant_unref>>;
using GMainLoopPtr = std::unique_ptr<GMainLoop, GFreeWith<g_main_loop_unref>>;

}  // namespace vindle::shell
