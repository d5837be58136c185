#pragma once
// The engine's containers: list, start, stop, restart, remove, and following a container's log.

#include "docker/client.hpp"
#include "docker/engine_json.hpp"
#include "error.hpp"
#include "shell/app.hpp"
#include "state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vindle::docker {

struct PortMapping {
  std::optional<std::uint16_t> public_port;
  std::uint16_t private_port = 0;
  std::string protocol;  // "tcp", "udp" or "sctp"
};

struct ContainerSummary {
  std::string id;
  std::string name;
  std::string image;
  std::string state;
  std::string status;
  std::vector<PortMapping> ports;
  std::int64_t created = 0;
  Labels labels;
};

inline constexpr std::string_view LOG_TAIL = "500";

// One engine container record (moved out of `record`) as the page's record.
json::Decoded<ContainerSummary> container_summary_from_engine(Json& record);
void append_json(std::string& out, const ContainerSummary& c);
// The engine's container list answer as the reply's JSON text, record by record.
ClientResult<std::string> container_list_reply(std::string_view body);
// The two roads behind it: the quick walk (nullopt when it is not sure) and the full reader.
std::optional<std::string> container_list_reply_quick(std::string_view body);
ClientResult<std::string> container_list_reply_full(std::string_view body);

// The request for one container: "/containers/{id}", then "/{action}" when there is one.
Request container_request(std::string method, const std::string& id, std::string_view action, Query query = {});

// The page's commands. `list_containers` answers the reply as compact JSON text.
boost::asio::awaitable<Result<std::string>> list_containers();
boost::asio::awaitable<Result<void>> start_container(std::string id);
boost::asio::awaitable<Result<void>> stop_container(std::string id, std::optional<std::int64_t> timeout_seconds);
boost::asio::awaitable<Result<void>> restart_container(std::string id);
boost::asio::awaitable<Result<void>> remove_container(std::string id, bool force);

// Starts following `id`'s log as a task of its own and answers at once; the text arrives as
// "logs:{id}" events, then one "logs:{id}:closed".
boost::asio::awaitable<Result<void>> stream_logs(shell::AppHandle app, std::string id);
void stop_log_stream(const std::string& id);
// Stops every followed log: the page that asked for them is gone.
void stop_all_log_streams();

// The task behind `stream_logs`: sends the prepared request when it first needs an item.
boost::asio::awaitable<void> log_stream_task(shell::AppHandle app, std::string event, std::string id,
                                             Connection connection, Request request, state::CancelFlag flag);

}  // namespace vindle::docker
