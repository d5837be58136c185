#pragma once
// The state of a Colima profile: whether the engine answers, and what `colima status` says.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vindle::colima {

enum class ColimaState { running, stopped, unknown, not_installed };

struct ColimaStatus {
  ColimaState state = ColimaState::unknown;
  std::string profile;
  std::optional<std::string> arch;
  std::optional<std::string> runtime;
  bool operator==(const ColimaStatus&) const = default;
};

// "running", "stopped", "unknown", "not_installed".
std::string_view state_name(ColimaState s);
// {"state":..,"profile":..,"arch":..,"runtime":..} in that order, absent values as null.
std::string status_to_json(const ColimaStatus& s);

struct StatusDetails {
  std::optional<std::string> arch;
  std::optional<std::string> runtime;
  bool operator==(const StatusDetails&) const = default;
};

// The first "arch:" and "runtime:" values of a `colima status` text.
StatusDetails parse_status_details(std::string_view text);
// The rest of `line` after the first `key`, trimmed of white space and trailing double quotes.
std::optional<std::string> extract_kv(std::string_view line, std::string_view key);

// Never fails: every obstacle becomes one of the four states.
boost::asio::awaitable<ColimaStatus> fetch(std::string profile);

// The limits of fetch and the engine probe it uses; tests shorten the limits and bring their own
// probe.
struct FetchLimits {
  std::chrono::steady_clock::duration docker_alive = std::chrono::seconds(2);
  std::chrono::steady_clock::duration enrich = std::chrono::seconds(3);
  std::chrono::steady_clock::duration status = std::chrono::seconds(15);
};
using EngineProbe = std::function<boost::asio::awaitable<bool>()>;
boost::asio::awaitable<ColimaStatus> fetch_with(std::string profile, EngineProbe probe, FetchLimits limits);

}  // namespace vindle::colima
