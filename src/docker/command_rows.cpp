/*
 * Connects the page's Docker commands to the Docker layer. Each handler reads its named arguments
 * from the call's JSON and rejects with the reader's text when one cannot be read. It then awaits
 * the matching docker function and turns its result into an outcome. The settle overloads fix the
 * resolved text for each result type: "null" for void, the string itself for text, and the decimal
 * number for integers. ROWS pairs each command name with its handler, and docker_commands hands
 * the table out as a span.
 */
#include "command_table.hpp"
#include "docker/containers.hpp"
#include "docker/images.hpp"
#include "docker/connect.hpp"
#include "docker/system.hpp"
#include "docker/volumes.hpp"

namespace vindle {

namespace {

namespace asio = boost::asio;
using json::Args;
using json::Json;

// A handler's result as the call's outcome.
Outcome settle(const Result<void>& r) { return r ? resolved("null") : rejected(r.error()); }
// Takes the result by value so the success string can be moved into the outcome.
Outcome settle(Result<std::string> r) { return r ? resolved(std::move(*r)) : rejected(r.error()); }
// An integer success resolves to its decimal text; for example, 42 becomes "42".
Outcome settle(const Result<std::int64_t>& r) { return r ? resolved(std::to_string(*r)) : rejected(r.error()); }

asio::awaitable<Outcome> docker_ping(shell::AppHandle, Json) {
  // A ping never rejects: a failure to connect or to fetch resolves as "false".
  co_return resolved(co_await docker::docker_ping() ? "true" : "false");
}

asio::awaitable<Outcome> docker_version(shell::AppHandle, Json) {
  auto r = co_await docker::docker_version();
  // These results go through docker::to_json instead of a settle overload.
  co_return r ? resolved(docker::to_json(*r)) : rejected(r.error());
}

asio::awaitable<Outcome> system_df(shell::AppHandle, Json) {
  auto r = co_await docker::system_df();
  co_return r ? resolved(docker::to_json(*r)) : rejected(r.error());
}

asio::awaitable<Outcome> list_containers(shell::AppHandle, Json) {
  co_return settle(co_await docker::list_containers());
}

asio::awaitable<Outcome> start_container(shell::AppHandle, Json args) {
  auto id = Args(args, "start_container").required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  co_return settle(co_await docker::start_container(std::move(*id)));
}

asio::awaitable<Outcome> stop_container(shell::AppHandle, Json args) {
  // The reader is kept in a variable so both arguments are read under the same command name.
  Args a(args, "stop_container");
  auto id = a.required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  // Unlike id, timeoutSeconds is read with optional, so a missing value does not reject the call;
  // a read error still does.
  auto timeout = a.optional("timeoutSeconds", json::to_i64);
  if (!timeout) co_return rejected_text(timeout.error());
  co_return settle(co_await docker::stop_container(std::move(*id), *timeout));
}

asio::awaitable<Outcome> restart_container(shell::AppHandle, Json args) {
  auto id = Args(args, "restart_container").required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  co_return settle(co_await docker::restart_container(std::move(*id)));
}

asio::awaitable<Outcome> remove_container(shell::AppHandle, Json args) {
  Args a(args, "remove_container");
  auto id = a.required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  // force is required, so a call without it is rejected rather than given a default.
  auto force = a.required("force", json::to_bool);
  if (!force) co_return rejected_text(force.error());
  co_return settle(co_await docker::remove_container(std::move(*id), *force));
}

asio::awaitable<Outcome> stream_logs(shell::AppHandle app, Json args) {
  auto id = Args(args, "stream_logs").required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  // Only this handler passes the app handle on, to docker::stream_logs.
  co_return settle(co_await docker::stream_logs(std::move(app), std::move(*id)));
}

asio::awaitable<Outcome> stop_log_stream(shell::AppHandle, Json args) {
  auto id = Args(args, "stop_log_stream").required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  // Nothing is returned here to check, so the call resolves "null" whenever id can be read.
  docker::stop_log_stream(*id);
  co_return resolved("null");
}

asio::awaitable<Outcome> list_images(shell::AppHandle, Json) { co_return settle(co_await docker::list_images()); }

asio::awaitable<Outcome> remove_image(shell::AppHandle, Json args) {
  Args a(args, "remove_image");
  auto id = a.required("id", json::to_string);
  if (!id) co_return rejected_text(id.error());
  auto force = a.required("force", json::to_bool);
  if (!force) co_return rejected_text(force.error());
  co_return settle(co_await docker::remove_image(std::move(*id), *force));
}

asio::awaitable<Outcome> prune_images(shell::AppHandle, Json args) {
  // includeUnused is required and is passed straight on as the flag to prune_images.
  auto include_unused = Args(args, "prune_images").required("includeUnused", json::to_bool);
  if (!include_unused) co_return rejected_text(include_unused.error());
  co_return settle(co_await docker::prune_images(*include_unused));
}

asio::awaitable<Outcome> list_volumes(shell::AppHandle, Json) { co_return settle(co_await docker::list_volumes()); }

asio::awaitable<Outcome> remove_volume(shell::AppHandle, Json args) {
  Args a(args, "remove_volume");
  auto name = a.required("name", json::to_string);
  if (!name) co_return rejected_text(name.error());
  auto force = a.required("force", json::to_bool);
  if (!force) co_return rejected_text(force.error());
  co_return settle(co_await docker::remove_volume(std::move(*name), *force));
}

asio::awaitable<Outcome> prune_volumes(shell::AppHandle, Json) { co_return settle(co_await docker::prune_volumes()); }

// The names are the commands the page calls; each handler has the same signature, which it needs
// to fit a CommandRow.
constexpr CommandRow ROWS[] = {
    {"docker_ping", docker_ping},
    {"docker_version", docker_version},
    {"system_df", system_df},
    {"list_containers", list_containers},
    {"start_container", start_container},
    {"stop_container", stop_container},
    {"restart_container", restart_container},
    {"remove_container", remove_container},
    {"stream_logs", stream_logs},
    {"stop_log_stream", stop_log_stream},
    {"list_images", list_images},
    {"remove_image", remove_image},
    {"prune_images", prune_images},
    {"list_volumes", list_volumes},
    {"remove_volume", remove_volume},
    {"prune_volumes", prune_volumes},
};

}  // namespace

// The Docker commands of the page.
std::span<const CommandRow> docker_commands() { return ROWS; }

}  // namespace vindle
