/*
 * Routes the page's command calls. The calling thread matches a call's name against the combined
 * colima and docker rows and moves a match into a runtime task. The task parses the argument text,
 * awaits the row's body, and settles the responder with the outcome. host_os is answered before
 * any row is looked at.
 */
#include "lib_dispatch.hpp"

#include "lib.hpp"
#include "runtime/runtime.hpp"

#include "log/log.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace vindle {

namespace {

// The task of one call: decoding, the handler and the result's encoding all happen here, on a worker.
boost::asio::awaitable<void> run_call(CommandBody body, std::string name, std::string args_text,
                                      shell::Responder responder, shell::AppHandle app) {
  auto args = parse_args(name, args_text);
  if (!args) {
    responder.reject(rejected_text(args.error()).json);  // nothing of the command runs
    co_return;
  }
  args_text = {};

  // outcome stays empty when the body throws; failure then holds the exception's text for the
  // rejection below.
  std::optional<Outcome> outcome;
  std::string failure;
  try {
    outcome = co_await body(std::move(app), std::move(*args));
  } catch (const std::exception& e) { failure = e.what(); } catch (...) {
    failure = "unknown exception";
  }
  if (!outcome) {
    // A body must not throw; if one does, the call still settles instead of hanging the page.
    log::write(log::Level::error, "colima_vindle_lib", "command ended by an exception",
               {{"command", name}, {"error", failure}});
    outcome = rejected(AppError::Other{"command " + name + " failed: " + failure});
  }
  if (outcome->ok) responder.resolve(std::move(outcome->json));
  else responder.reject(std::move(outcome->json));
}

}  // namespace

json::Decoded<json::Json> parse_args(std::string_view command, std::string_view args_json) {
  try {
    return json::Json::parse(args_json);
  } catch (const json::Json::exception& e) {
    return std::unexpected("invalid args for command `" + std::string(command) + "`: " + json::reader_text(e.what()));
  }
}

std::span<const CommandRow> command_rows() {
  static const std::vector<CommandRow> rows = [] {
    std::vector<CommandRow> all;
    // Colima rows come first. On a duplicate name the dispatch loop takes the first row, so a
    // colima row hides a docker one.
    for (auto table : {colima_commands(), docker_commands()}) all.insert(all.end(), table.begin(), table.end());
    return all;
  }();
  return rows;
}

bool dispatch_command_with(std::span<const CommandRow> rows, shell::CommandCall& call, const shell::AppHandle& app) {
  const std::string_view name = call.name;
  if (name == "host_os") {
    call.responder.resolve("\"" + std::string(HOST_OS) + "\"");
    return true;
  }
  // name views call.name, so nothing may read it once call.name is moved below; the return right
  // after keeps that true. The responder is copied, while the name and argument text are moved.
  for (const CommandRow& row : rows) {
    if (row.name != name) continue;
    runtime::spawn(run_call(row.body, std::move(call.name), std::move(call.args_json), call.responder, app));
    return true;
  }
  return false;
}

bool dispatch_command(shell::CommandCall& call, const std::shared_ptr<shell::App>& app) {
  return dispatch_command_with(command_rows(), call, app);
}

}  // namespace vindle
