/*
 * Works out a Colima profile's state and renders it as JSON. fetch_with reports not_installed when
 * no colima binary resolves. Otherwise it first asks the engine probe under its own limit; a live
 * engine means running, and enrich takes arch and runtime from `colima status`. When the probe
 * times out or says no, run_colima_status decides from the exit status and the error stream of
 * `colima status`, and any failure to run or finish that command ends as unknown.
 */
#include "colima/status.hpp"

#include "colima/binary.hpp"
#include "docker/connect.hpp"
#include "json/decode.hpp"
#include "log/log.hpp"
#include "runtime/process.hpp"
#include "runtime/timeout.hpp"
#include "text/utf8.hpp"

namespace vindle::colima {

namespace asio = boost::asio;
using text::lossy_utf8;
using text::trim_unicode_space;

// The last return covers values outside the four enumerators.
std::string_view state_name(ColimaState s) {
  switch (s) {
    case ColimaState::running: return "running";
    case ColimaState::stopped: return "stopped";
    case ColimaState::unknown: return "unknown";
    case ColimaState::not_installed: return "not_installed";
  }
  return "unknown";
}

// Invalid UTF-8 in a value is replaced instead of thrown. The state names need no escaping, and
// profile is a plain string, so it is never null.
std::string status_to_json(const ColimaStatus& s) {
  auto text = [](const std::optional<std::string>& v) {
    return v ? json::Json(*v).dump(-1, ' ', false, json::Json::error_handler_t::replace) : std::string("null");
  };
  return "{\"state\":\"" + std::string(state_name(s.state)) + "\",\"profile\":" + text(s.profile) +
         ",\"arch\":" + text(s.arch) + ",\"runtime\":" + text(s.runtime) + "}";
}

// Takes the first occurrence of the key anywhere in the line. For msg="arch: x86_64" and the key
// "arch:", the rest ' x86_64"' is trimmed and its closing quote removed, giving "x86_64". An empty
// rest gives nullopt, so a later line can still supply the value.
std::optional<std::string> extract_kv(std::string_view line, std::string_view key) {
  auto at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_unicode_space(line.substr(at + key.size()));
  while (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  rest = trim_unicode_space(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

StatusDetails parse_status_details(std::string_view text) {
  StatusDetails d;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A carriage return is dropped only on lines that end in a newline; a final unterminated line
    // keeps it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Once a value is found it is kept, and later lines do not replace it.
    if (!d.arch) d.arch = extract_kv(line, "arch:");
    if (!d.runtime) d.runtime = extract_kv(line, "runtime:");
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return d;
}

namespace {
constexpr std::string_view kTarget = "colima_vindle_lib::colima::status";

std::vector<std::string> status_args(const std::string& profile) { return {"status", "--profile", profile}; }

// Only the way the run ended is checked, not its exit status. Having no binary, or a run that did
// not exit, gives empty details.
asio::awaitable<StatusDetails> enrich(std::string profile, std::chrono::steady_clock::duration limit) {
  auto bin = resolve_binary();
  if (!bin) co_return StatusDetails{};
  auto args = status_args(profile);
  auto run =
      co_await runtime::collect(*bin, std::move(args), limit, runtime::OnOverrun::kill, runtime::COLLECT_KEEP_BYTES);
  if (run.end != runtime::Collected::End::exited) co_return StatusDetails{};
  // The details are read from the error stream, not from standard output.
  co_return parse_status_details(lossy_utf8(run.err));
}

struct StatusRun {
  ColimaState state;
  StatusDetails details;
};

asio::awaitable<StatusRun> run_colima_status(std::string profile, std::chrono::steady_clock::duration limit) {
  auto bin = resolve_binary();
  if (!bin) co_return StatusRun{ColimaState::unknown, {}};
  auto args = status_args(profile);
  auto run =
      co_await runtime::collect(*bin, std::move(args), limit, runtime::OnOverrun::kill, runtime::COLLECT_KEEP_BYTES);
  // Spawn and wait failures give unknown without a log entry. A timeout, after which the process
  // is killed, is logged before it also gives unknown.
  switch (run.end) {
    case runtime::Collected::End::spawn_failed:
    case runtime::Collected::End::wait_failed: co_return StatusRun{ColimaState::unknown, {}};
    case runtime::Collected::End::timed_out:
      log::write(log::Level::warn, kTarget, "colima status timed out — daemon may be wedged",
                 {{"profile", profile},
                  {"seconds", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count())}});
      co_return StatusRun{ColimaState::unknown, {}};
    case runtime::Collected::End::exited: break;
  }
  std::string text = lossy_utf8(run.err);
  // A successful exit means running, with details parsed from the same text. Otherwise "not
  // running" or "not yet running" anywhere in the error text means stopped, and any other failure
  // is unknown.
  if (run.status.success()) co_return StatusRun{ColimaState::running, parse_status_details(text)};
  if (text.find("not running") != std::string::npos || text.find("not yet running") != std::string::npos)
    co_return StatusRun{ColimaState::stopped, {}};
  co_return StatusRun{ColimaState::unknown, {}};
}
}  // namespace

asio::awaitable<ColimaStatus> fetch_with(std::string profile, EngineProbe probe, FetchLimits limits) {
  // resolve_binary's result is only checked here; enrich and run_colima_status each resolve the
  // binary again.
  if (!resolve_binary()) co_return ColimaStatus{ColimaState::not_installed, profile, {}, {}};
  // A probe that times out or answers false falls through to `colima status`.
  auto alive = co_await runtime::with_timeout(probe(), limits.docker_alive);
  if (alive && *alive) {
    auto d = co_await enrich(profile, limits.enrich);
    co_return ColimaStatus{ColimaState::running, profile, std::move(d.arch), std::move(d.runtime)};
  }
  auto r = co_await run_colima_status(profile, limits.status);
  co_return ColimaStatus{r.state, profile, std::move(r.details.arch), std::move(r.details.runtime)};
}

// Uses the default limits: 2 s for the probe, 3 s for the details and 15 s for `colima status`.
asio::awaitable<ColimaStatus> fetch(std::string profile) {
  EngineProbe probe = [] { return docker::ping_internal(); };
  FetchLimits limits;
  co_return co_await fetch_with(std::move(profile), std::move(probe), limits);
}

}  // namespace vindle::colima
