/*
 * Exercises AsyncMutex three ways: exclusion across a thread pool while holders are suspended,
 * first-come order among waiters on one thread, and the non-blocking try_lock with its movable
 * guard.
 */
#include "runtime/async_mutex.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

namespace vindle::runtime {
namespace {

namespace asio = boost::asio;

// Suspends the calling coroutine on a timer for d without blocking its thread.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Many tasks on many threads, each holding the lock across suspensions: never two inside.
TEST(AsyncMutex, ExcludesAcrossThreads) {
  asio::thread_pool pool(4);
  AsyncMutex m;
  std::atomic<int> inside{0};
  std::atomic<int> worst{0};
  std::atomic<int> done{0};
  constexpr int tasks = 40;
  std::promise<void> all;
  for (int i = 0; i < tasks; ++i) {
    asio::co_spawn(
        pool,
        [&]() -> asio::awaitable<void> {
          for (int round = 0; round < 5; ++round) {
            // The guard lives until the end of each round's body, so the lock is released before
            // the next round asks for it again.
            auto g = co_await m.lock();
            int now = ++inside;
            int w = worst.load();
            // Raises worst to now unless another task already recorded more; on failure
            // compare_exchange_weak reloads w and the loop tries again.
            while (now > w && !worst.compare_exchange_weak(w, now)) {}
            co_await pause(std::chrono::milliseconds(1));  // suspended while holding it
            --inside;
          }
          // The fortieth task to finish fulfils the promise; the others only count.
          if (++done == tasks) all.set_value();
        },
        asio::detached);
  }
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  pool.join();
  EXPECT_EQ(worst.load(), 1);
}

// Waiters get the lock in the order they asked; a task that asks later cannot overtake them.
TEST(AsyncMutex, ServesWaitersInOrder) {
  asio::io_context io;
  AsyncMutex m;
  std::vector<int> order;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto g = co_await m.lock();
        co_await pause(std::chrono::milliseconds(20));  // the others queue up meanwhile
        order.push_back(0);
      },
      asio::detached);
  for (int i = 1; i <= 4; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          // Task i waits i ms, so tasks 1 to 4 queue in that order while task 0 still holds the
          // lock for 20 ms.
          co_await pause(std::chrono::milliseconds(i));
          auto g = co_await m.lock();
          order.push_back(i);
        },
        asio::detached);
  }
  // One thread runs every task; run_for caps the test at ten seconds if a waiter is never served.
  io.run_for(std::chrono::seconds(10));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(AsyncMutex, TryLockAndGuard) {
  AsyncMutex m;
  {
    auto g = m.try_lock();
    ASSERT_TRUE(g.owns_lock());
    EXPECT_FALSE(m.try_lock().owns_lock());
    AsyncMutex::Guard moved = std::move(g);
    // A moved-from guard owns nothing, while the lock stays held through moved.
    EXPECT_FALSE(g.owns_lock());
    EXPECT_TRUE(moved.owns_lock());
    EXPECT_FALSE(m.try_lock().owns_lock());
  }
  // Released with the guard.
  EXPECT_TRUE(m.try_lock().owns_lock());
}

}  // namespace
}  // namespace vindle::runtime
