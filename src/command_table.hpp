#pragma once
// The page's commands: each area lists its own rows; `dispatch_command` (lib) matches the name on the
// main thread and runs the row's body as a task of its own on the runtime.

#include "error.hpp"
#include "json/decode.hpp"
#include "shell/app.hpp"

#include <boost/asio/awaitable.hpp>

#include <span>
#include <string>
#include <string_view>

namespace vindle {

// How a call settles: `ok` with a JSON value, or rejected with a JSON value (the AppError object,
// or a JSON string for a bad argument).
struct Outcome {
  bool ok;
  std::string json;
};

inline Outcome resolved(std::string json_text) { return {true, std::move(json_text)}; }
inline Outcome rejected(const AppError& e) { return {false, error_to_rejection(e)}; }
// A plain-text rejection (the invalid-arguments text): sent as a JSON string.
inline Outcome rejected_text(std::string_view text) {
  return {false, json::Json(text).dump(-1, ' ', false, json::Json::error_handler_t::replace)};
}

// A row's body: decodes its keys from `args` in the table's order (first failure → rejected_text),
// runs the handler, encodes its result. Runs on a runtime worker, never on the main thread.
using CommandBody = boost::asio::awaitable<Outcome> (*)(shell::AppHandle app, json::Json args);

struct CommandRow {
  std::string_view name;
  CommandBody body;
};

// Each area's rows (defined in that area's module).
std::span<const CommandRow> colima_commands();
std::span<const CommandRow> docker_commands();

}  // namespace vindle
