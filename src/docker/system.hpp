#pragma once
// The engine as a whole: its version, its disk usage, and the relay of its event stream.

#include "docker/client.hpp"
#include "docker/engine_json.hpp"
#include "error.hpp"
#include "shell/app.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace vindle::docker {

struct VersionInfo {
  std::string version;
  std::string api_version;
  std::string os;
  std::string arch;
};

struct SystemDf {
  std::int64_t layers_size = 0;
  std::uint64_t images_total = 0;
  std::int64_t images_active = 0;
  std::int64_t images_size = 0;
  std::int64_t images_reclaimable = 0;
  std::uint64_t containers_total = 0;
  std::int64_t containers_size = 0;
  std::int64_t containers_reclaimable = 0;
  std::uint64_t volumes_total = 0;
  std::int64_t volumes_size = 0;
  std::int64_t volumes_reclaimable = 0;
};

inline constexpr std::chrono::seconds SYSTEM_DF_TIMEOUT{10};
inline constexpr std::chrono::seconds EVENT_RETRY_DELAY{3};
inline constexpr std::string_view SYSTEM_LOG_TARGET = "colima_vindle_lib::docker::system";

ClientResult<VersionInfo> version_from_engine(std::string_view body);
std::string to_json(const VersionInfo& v);
ClientResult<SystemDf> system_df_from_engine(std::string_view body);
std::string to_json(const SystemDf& df);
// One engine event as the payload of "docker:event": the known members only, in a fixed order.
json::Decoded<std::string> event_payload_from_engine(Json& event);

boost::asio::awaitable<Result<VersionInfo>> docker_version();
// `limit` bounds the whole exchange; tests shorten it.
boost::asio::awaitable<Result<SystemDf>> system_df(std::chrono::steady_clock::duration limit = SYSTEM_DF_TIMEOUT);

// One attempt of the listener: connect, follow the stream, relay each event; ends at the first
// failure or the end of the stream.
boost::asio::awaitable<void> event_listener_attempt(shell::AppHandle app);
// Starts the listener as a detached task: an attempt, then `retry_delay`, for ever.
void spawn_event_listener(shell::AppHandle app, std::chrono::steady_clock::duration retry_delay = EVENT_RETRY_DELAY);

}  // namespace vindle::docker
