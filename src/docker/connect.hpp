#pragma once
// The road to the Docker Engine: which engine, and whether it answers.

#include "docker/client.hpp"
#include "error.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vindle::docker {

// Chooses the engine (DOCKER_HOST, else a Colima profile's socket under ~/.colima) and makes a fresh
// handle for it. Looks only at the environment and the file system.
Result<Connection> connect();

// True when the engine that `connect` chooses answered its ping with a success status; never fails.
boost::asio::awaitable<bool> ping_internal();

// The page's ping: the same answer, never an error.
boost::asio::awaitable<bool> docker_ping();

// The client's failure as the command's error.
inline AppError docker_error(ClientError error) { return AppError::Docker{std::move(error.text)}; }

// One limit for a whole exchange, and the command's error when it passes first.
struct ExchangeLimit {
  std::chrono::steady_clock::duration limit;
  std::string_view timed_out;
};

// A success body nobody reads.
inline constexpr auto body_unused = [](std::string_view) -> ClientResult<void> { return {}; };

// One engine command: `request` to the engine that `connect` chooses, its success body through
// `decode` (std::string_view -> ClientResult<T>); each step's failure as the command's error.
// Callers name `request` before the co_await (g++ 12 destroys a braced temporary that owns memory
// twice there).
template <class Decode, class T = typename std::invoke_result_t<Decode&, std::string_view>::value_type>
boost::asio::awaitable<Result<T>> engine_call(Request request, Decode decode,
                                              std::optional<ExchangeLimit> within = std::nullopt) {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  ClientResult<std::string> body;
  if (within) {
    auto bounded = co_await fetch_within(std::move(*connection), std::move(request), within->limit);
    if (!bounded) co_return fail(AppError::Other{std::string(within->timed_out)});
    body = std::move(*bounded);
  } else {
    body = co_await fetch(std::move(*connection), std::move(request));
  }
  if (!body) co_return fail(docker_error(std::move(body.error())));
  auto decoded = decode(std::string_view(*body));
  if (!decoded) co_return fail(docker_error(std::move(decoded.error())));
  if constexpr (std::is_void_v<T>) co_return Result<void>{};
  else co_return std::move(*decoded);
}

}  // namespace vindle::docker
