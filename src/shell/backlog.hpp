#pragma once
// The events of one stream that the shell has taken on and not yet handed to the page. The shell
// hands them over in rounds, one in flight at a time, so a stream that waits for room before
// reading on is read only as fast as the page takes its events: at most the bound waits and at
// most the bound is on its way, whatever the rate; nothing is dropped and the order holds.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vindle::shell {

class Backlog {
 public:
  static constexpr std::size_t MAX_EVENTS = 8192;
  static constexpr std::size_t MAX_BYTES = 8u << 20;

  explicit Backlog(std::size_t max_events = MAX_EVENTS, std::size_t max_bytes = MAX_BYTES)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // One event of `bytes` taken on by the shell.
  void add(std::size_t bytes);
  // One event handed to the page, or dropped for want of a listener.
  void taken(std::size_t bytes);

  bool full() const;
  std::size_t events() const;

  // Calls `resume` once there is room: at once on this thread when there already is, else on the
  // thread that makes room.
  void when_room(std::move_only_function<void()> resume);

 private:
  bool full_locked() const { return events_ >= max_events_ || bytes_ >= max_bytes_; }

  const std::size_t max_events_;
  const std::size_t max_bytes_;
  mutable std::mutex mu_;
  std::size_t events_ = 0;
  std::size_t bytes_ = 0;
  std::vector<std::move_only_function<void()>> waiting_;
};

// Resumes the calling coroutine, on its own executor, once `backlog` has room; no thread waits.
inline boost::asio::awaitable<void> room(std::shared_ptr<Backlog> backlog) {
  if (!backlog || !backlog->full()) co_return;
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
      [&backlog](auto handler) {
        backlog->when_room([handler = std::move(handler)]() mutable {
          auto ex = boost::asio::get_associated_executor(handler);
          boost::asio::post(ex, std::move(handler));
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace vindle::shell
