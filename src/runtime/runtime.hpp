#pragma once
// The asynchronous runtime: one worker pool for every background task of the process.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>

namespace vindle::runtime {

// The pool's executor; the pool is created by the first call.
boost::asio::any_io_executor executor();

// Starts `task` as a detached task on the pool, from any thread, on a strand of its own: what the
// task awaits (sockets, timers, both sides of a time limit) is never run on two threads at once.
// Nothing joins or cancels it; an exception that escapes it is logged and dropped.
void spawn(boost::asio::awaitable<void> task);

// What a spawned task's completion does with the exception that ended the task: logs it (nothing
// when there is none).
void log_task_exception(std::exception_ptr e);

// Suspends the calling coroutine for `d` on its own executor.
boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

}  // namespace vindle::runtime
