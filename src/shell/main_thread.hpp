#pragma once
// The bridge from tasks to the main thread, which alone touches GTK, GLib objects and WebKit.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <optional>
#include <type_traits>

namespace vindle::shell {

// Runs `fn` on the main thread (the default GLib main context), from any thread. When called on the
// main thread itself, `fn` may run at once.
void post_to_main(std::move_only_function<void()> fn);

// Runs `fn` on the main thread and resumes the calling coroutine on its own executor with the result.
template <class F>
auto on_main(F fn) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  using Slot = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  Slot slot{};
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&slot, &fn](auto handler) {
        post_to_main([&slot, &fn, handler = std::move(handler)]() mutable {
          if constexpr (std::is_void_v<R>) {
            fn();
          } else {
            slot.emplace(fn());
          }
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) co_return std::move(*slot);
}

}  // namespace vindle::shell
