#pragma once
// The road to the Docker Engine: which engine, and whether it answers.

#include "docker/client.hpp"
#include "error.hpp"

#include <boost/asio/awaitable.hpp>

namespace vindle::docker {

// Chooses the engine (DOCKER_HOST, else a Colima profile's socket under ~/.colima) and makes a fresh
// handle for it. Looks only at the environment and the file system.
Result<Connection> connect();

// True when the engine that `connect` chooses answered its ping with a success status; never fails.
boost::asio::awaitable<bool> ping_internal();

// The page's ping: the same answer, never an error.
boost::asio::awaitable<bool> docker_ping();

// The client's failure as the command's error.
inline AppError docker_error(std::string text) { return AppError::Docker{std::move(text)}; }

}  // namespace vindle::docker
