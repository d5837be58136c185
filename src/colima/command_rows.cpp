/*
 * Maps each page command name to a coroutine that decodes its JSON arguments, calls the Colima
 * layer and turns the result into an Outcome. A malformed argument becomes rejected_text with the
 * decoder's message; an error from the Colima layer becomes rejected with its AppError; a success
 * resolves with JSON text. Every command works on the "default" profile, except that
 * colima_get_config accepts another one.
 */
#include "command_table.hpp"

#include "colima/commands.hpp"
#include "colima/config.hpp"
#include "colima/settings.hpp"
#include "colima/status.hpp"

namespace vindle {

namespace {
namespace asio = boost::asio;
using json::Json;

// The arguments are ignored, and fetch hands back a status rather than a Result, so this command
// always resolves.
asio::awaitable<Outcome> colima_status_row(shell::AppHandle, Json) {
  std::string profile = "default";
  auto status = co_await colima::fetch(std::move(profile));
  co_return resolved(colima::status_to_json(status));
}

asio::awaitable<Outcome> colima_get_config_row(shell::AppHandle, Json args) {
  // A missing "profile" gives an empty optional, which falls back to "default" below; a value of
  // the wrong type is rejected before any file is read.
  auto profile = json::Args(args, "colima_get_config").optional("profile", json::to_string);
  if (!profile) co_return rejected_text(profile.error());
  auto config = colima::read_config(profile->value_or("default"));
  if (!config) co_return rejected(config.error());
  co_return resolved(colima::config_to_json(*config));
}

// Shared by the four lifecycle rows: success resolves with the JSON text null, so the page gets no
// payload beyond completion.
Outcome done(const Result<void>& r) { return r ? resolved("null") : rejected(r.error()); }

asio::awaitable<Outcome> colima_start_row(shell::AppHandle app, Json args) {
  auto a = json::Args(args, "colima_start").required("args", colima::decode_start_args);
  if (!a) co_return rejected_text(a.error());
  auto r = co_await colima::colima_start(std::move(app), *a);
  co_return done(r);
}

asio::awaitable<Outcome> colima_stop_row(shell::AppHandle app, Json) {
  auto r = co_await colima::colima_stop(std::move(app));
  co_return done(r);
}

asio::awaitable<Outcome> colima_restart_row(shell::AppHandle app, Json args) {
  auto a = json::Args(args, "colima_restart").required("args", colima::decode_restart_args);
  if (!a) co_return rejected_text(a.error());
  auto r = co_await colima::colima_restart(std::move(app), *a);
  co_return done(r);
}

asio::awaitable<Outcome> colima_delete_row(shell::AppHandle app, Json) {
  auto r = co_await colima::colima_delete(std::move(app));
  co_return done(r);
}

// Never rejects: the report lists the pids signalled and whether the forced stop cleared state,
// even when no colima binary is found.
asio::awaitable<Outcome> colima_cleanup_row(shell::AppHandle app, Json) {
  auto report = co_await colima::cleanup_stale_processes(std::move(app));
  co_return resolved(colima::cleanup_report_json(report));
}

asio::awaitable<Outcome> get_settings_row(shell::AppHandle, Json) {
  auto s = colima::get_settings();
  if (!s) co_return rejected(s.error());
  co_return resolved(colima::settings_to_json(*s));
}

asio::awaitable<Outcome> update_settings_row(shell::AppHandle, Json args) {
  auto s = json::Args(args, "update_settings").required("settings", colima::decode_settings_value);
  if (!s) co_return rejected_text(s.error());
  // The saved settings, not the submitted ones, are sent back, so the page shows what was actually
  // stored.
  auto saved = colima::update_settings(std::move(*s));
  if (!saved) co_return rejected(saved.error());
  co_return resolved(colima::settings_to_json(*saved));
}

// Each row pairs the name the page invokes with its handler; colima_commands hands out this table
// as it stands.
constexpr CommandRow ROWS[] = {
    {"colima_status", colima_status_row},
    {"colima_get_config", colima_get_config_row},
    {"colima_start", colima_start_row},
    {"colima_stop", colima_stop_row},
    {"colima_restart", colima_restart_row},
    {"colima_delete", colima_delete_row},
    {"colima_cleanup_stale_processes", colima_cleanup_row},
    {"get_settings", get_settings_row},
    {"update_settings", update_settings_row},
};
}  // namespace

// The Colima commands of the page.
std::span<const CommandRow> colima_commands() { return ROWS; }

}  // namespace vindle
