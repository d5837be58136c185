/*
 * Builds the engine request for each container command and runs it through engine_call. The list
 * decodes its answer with container_list_reply; the other commands ignore the success body.
 */
#include "docker/containers.hpp"

#include "docker/connect.hpp"

namespace vindle::docker {

namespace asio = boost::asio;

// The id goes through path_segment before it is joined. An empty action gives just
// "/containers/{id}", which is what remove_container uses.
Request container_request(std::string method, const std::string& id, std::string_view action, Query query) {
  std::string path = "/containers/" + path_segment(id);
  if (!action.empty()) {
    path += '/';
    path += action;
  }
  return Request{std::move(method), std::move(path), std::move(query)};
}

asio::awaitable<Result<std::string>> list_containers() {
  // all=true makes the engine include stopped containers as well as running ones.
  Request request{"GET", "/containers/json", Query().add("all", true).add("size", false).add("filters", "{}")};
  co_return co_await engine_call(std::move(request), container_list_reply);
}

asio::awaitable<Result<void>> start_container(std::string id) {
  auto request = container_request("POST", id, "start");
  co_return co_await engine_call(std::move(request), body_unused);
}

asio::awaitable<Result<void>> stop_container(std::string id, std::optional<std::int64_t> timeout_seconds) {
  // With no timeout given, 10 seconds is sent as t.
  auto request = container_request("POST", id, "stop", Query().add("t", timeout_seconds.value_or(10)));
  co_return co_await engine_call(std::move(request), body_unused);
}

asio::awaitable<Result<void>> restart_container(std::string id) {
  auto request = container_request("POST", id, "restart");
  co_return co_await engine_call(std::move(request), body_unused);
}

asio::awaitable<Result<void>> remove_container(std::string id, bool force) {
  // Sends DELETE on the container itself. v=true asks the engine to remove the container's
  // anonymous volumes too.
  auto request = container_request("DELETE", id, "", Query().add("v", true).add("force", force).add("link", false));
  co_return co_await engine_call(std::move(request), body_unused);
}

}  // namespace vindle::docker
