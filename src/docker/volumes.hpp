#pragma once
// The engine's volumes: list, remove, prune.

#include "docker/client.hpp"
#include "docker/engine_json.hpp"
#include "error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace vindle::docker {

struct VolumeSummary {
  std::string name;
  std::string driver;
  std::string mountpoint;
  std::optional<std::string> created_at;
  Labels labels;
  std::string scope;  // "local" or "global"
};

json::Decoded<VolumeSummary> volume_summary_from_engine(Json& record);
void append_json(std::string& out, const VolumeSummary& volume);
ClientResult<std::string> volume_list_reply(std::string_view body);
// The two roads of `volume_list_reply`: a one-pass walk that answers only where it is sure
// (nullopt: step aside), and the full reader, which decides everything and words the errors.
std::optional<std::string> volume_list_reply_quick(std::string_view body);
ClientResult<std::string> volume_list_reply_full(std::string_view body);

boost::asio::awaitable<Result<std::string>> list_volumes();
boost::asio::awaitable<Result<void>> remove_volume(std::string name, bool force);
// One name in the list of volumes a prune deleted.
json::Decoded<void> check_volume_name(const Json& name);
boost::asio::awaitable<Result<std::int64_t>> prune_volumes();

}  // namespace vindle::docker
