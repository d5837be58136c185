#include "runtime/runtime.hpp"

#include "log/log.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <exception>
#include <thread>

namespace vindle::runtime {

namespace {
boost::asio::thread_pool& pool() {
  // Never destroyed: tasks are not joined at exit and the process ends with them still parked.
  static auto* p = new boost::asio::thread_pool(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
  return *p;
}
}  // namespace

boost::asio::any_io_executor executor() { return pool().get_executor(); }

void spawn(boost::asio::awaitable<void> task) {
  // Each task on a strand of its own: its sockets, timers and parallel waits complete on the pool's
  // threads one at a time, never two at once.
  boost::asio::co_spawn(boost::asio::make_strand(executor()), std::move(task), log_task_exception);
}

void log_task_exception(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    log::write(log::Level::error, "colima_vindle_lib::runtime", "task ended by an exception", {{"error", ex.what()}});
  } catch (...) { log::write(log::Level::error, "colima_vindle_lib::runtime", "task ended by an unknown exception"); }
}

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  boost::asio::steady_timer t(co_await boost::asio::this_coro::executor, d);
  boost::system::error_code ec;
  co_await t.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

}  // namespace vindle::runtime
