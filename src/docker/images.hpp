#pragma once
// The engine's images: list, remove, prune.

#include "docker/client.hpp"
#include "docker/engine_json.hpp"
#include "error.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vindle::docker {

struct ImageSummary {
  std::string id;
  std::vector<std::string> repo_tags;
  std::int64_t size = 0;
  std::int64_t created = 0;
  std::int64_t containers = 0;
  bool dangling = false;
};

// True when every tag is exactly "<none>:<none>" (an empty list included).
bool is_dangling(const std::vector<std::string>& repo_tags);

json::Decoded<ImageSummary> image_summary_from_engine(Json& record);
void append_json(std::string& out, const ImageSummary& image);
ClientResult<std::string> image_list_reply(std::string_view body);
// One entry of what an image removal or prune untagged and deleted.
json::Decoded<void> check_image_delete_item(const Json& entry);
// The bytes a prune answer reports as reclaimed (0 when absent or null). `list` names the deleted
// items, each of which must pass `check` although nothing uses them.
using DeletedItemCheck = json::Decoded<void> (*)(const Json&);
ClientResult<std::int64_t> space_reclaimed(std::string_view body, std::string_view list, DeletedItemCheck check);

boost::asio::awaitable<Result<std::string>> list_images();
boost::asio::awaitable<Result<void>> remove_image(std::string id, bool force);
boost::asio::awaitable<Result<std::int64_t>> prune_images(bool include_unused);

}  // namespace vindle::docker
