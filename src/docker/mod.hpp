#pragma once
// The road to the Docker Engine: which engine, and whether it answers.

#include <boost/asio/awaitable.hpp>

namespace vindle::docker {

// True when the engine that `connect` chooses answered its ping with a success status; never fails.
boost::asio::awaitable<bool> ping_internal();

}  // namespace vindle::docker
