#pragma once
// A time limit around an awaitable: the operation is dropped (cancelled) when the limit passes first.
// Include only in the .cpp files that need it: it pulls in Asio's awaitable operators.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <optional>
#include <variant>

namespace vindle::runtime {

// Runs `op` under `limit`; nullopt when the limit passed first.
template <class T>
boost::asio::awaitable<std::optional<T>> with_timeout(boost::asio::awaitable<T> op,
                                                      std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, limit);
  boost::system::error_code ec;
  auto timer_wait = [&]() -> boost::asio::awaitable<void> {
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  };
  std::variant<T, std::monostate> r = co_await (std::move(op) || timer_wait());
  if (r.index() == 0) co_return std::optional<T>(std::move(std::get<0>(r)));
  co_return std::nullopt;
}

}  // namespace vindle::runtime
