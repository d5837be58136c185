/*
 * Decodes the engine's answers about images and sends the three image requests. Each image record
 * passes through image_summary_from_engine, which requires and type-checks every member the
 * engine's schema requires, keeps those the reply needs and marks dangling images. append_json
 * then writes each image as a compact object, and image_list_reply joins them into a JSON array.
 * Removal and prune answers are only checked, one deleted entry at a time, through
 * check_image_delete_item, and prune also reads the reclaimed byte count. Each coroutine builds a
 * Request and hands it with its decoder to engine_call.
 */
#include "docker/images.hpp"

#include "docker/connect.hpp"

namespace vindle::docker {

namespace asio = boost::asio;

namespace {

// Returns a pointer into the record's own member, so that callers can move a string out of it
// without a copy. A missing key gives a missing_field error that names the key.
json::Decoded<Json*> required(Json& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end()) return std::unexpected(json::missing_field(key));
  return &*it;
}

json::Decoded<std::vector<std::string>> tag_list(Json& value, bool nullable) {
  // With `nullable`, null reads as the empty list, which is_dangling then counts as dangling. Any
  // other value must be a list of strings.
  if (nullable && value.is_null()) return std::vector<std::string>{};
  return string_list(value);
}

// The members the engine's schema requires, checked for presence and type and then dropped.
json::Decoded<void> check_rest(Json& record) {
  Json* v = nullptr;
  TRY_SET(v, required(record, "ParentId"));
  if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "a string"));
  // Engines send null here for images that were imported rather than pulled.
  TRY_SET(v, required(record, "RepoDigests"));
  if (auto r = tag_list(*v, true); !r) return std::unexpected(std::move(r.error()));
  TRY_SET(v, required(record, "SharedSize"));
  if (auto r = json::to_i64(*v); !r) return std::unexpected(std::move(r.error()));
  TRY_SET(v, required(record, "Labels"));
  if (auto r = string_map(*v); !r) return std::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

bool is_dangling(const std::vector<std::string>& repo_tags) {
  for (const auto& tag : repo_tags)
    if (tag != "<none>:<none>") return false;
  return true;
}

json::Decoded<ImageSummary> image_summary_from_engine(Json& record) {
  if (auto ok = expect_object(record); !ok) return std::unexpected(std::move(ok.error()));
  ImageSummary image;
  Json* v = nullptr;
  TRY_SET(v, required(record, "Id"));
  if (!v->is_string()) return std::unexpected(json::invalid_type(*v, "a string"));
  // The record's Id is left moved-from; nothing after this reads it.
  image.id = std::move(v->get_ref<std::string&>());
  TRY_SET(v, required(record, "RepoTags"));
  TRY_SET(image.repo_tags, tag_list(*v, true));
  // Members are read in a fixed order, so a record with several bad members reports the first one
  // in this order.
  TRY_SET(image.created, required_i64(record, "Created"));
  TRY_SET(image.size, required_i64(record, "Size"));
  TRY_SET(image.containers, required_i64(record, "Containers"));
  // Runs after the kept members, so an error in Id through Containers is reported before one in
  // ParentId through Labels.
  if (auto rest = check_rest(record); !rest) return std::unexpected(std::move(rest.error()));
  image.dangling = is_dangling(image.repo_tags);
  return image;
}

// Writes the members in a fixed order with no blanks, for example
// {"id":"x","repo_tags":[],"size":5,"created":1,"containers":0,"dangling":true}.
void append_json(std::string& out, const ImageSummary& image) {
  out += "{\"id\":";
  append_quoted(out, image.id);
  out += ",\"repo_tags\":[";
  for (std::size_t i = 0; i < image.repo_tags.size(); ++i) {
    if (i) out += ',';
    append_quoted(out, image.repo_tags[i]);
  }
  out += "],\"size\":";
  out += std::to_string(image.size);
  out += ",\"created\":";
  out += std::to_string(image.created);
  out += ",\"containers\":";
  out += std::to_string(image.containers);
  out += ",\"dangling\":";
  out += image.dangling ? "true" : "false";
  out += '}';
}

ClientResult<std::string> image_list_reply(std::string_view body) {
  std::string reply = "[";
  bool first = true;
  // Runs once per record. The first failing record ends the walk, and its error replaces the whole
  // reply. `first` keeps commas between items only, so an empty list gives "[]".
  auto rest = parse_streaming(body, {}, [&](std::string_view, Json& record) -> json::Decoded<void> {
    auto image = image_summary_from_engine(record);
    if (!image) return std::unexpected(std::move(image.error()));
    if (!first) reply += ',';
    first = false;
    append_json(reply, *image);
    return {};
  });
  if (!rest) return std::unexpected(std::move(rest.error()));
  reply += ']';
  return reply;
}

json::Decoded<void> check_image_delete_item(const Json& entry) {
  // Untagged and Deleted may each be absent or null; any other value of theirs must be a string.
  // Other members are not looked at.
  if (auto ok = expect_object(entry); !ok) return ok;
  for (auto key : {"Untagged", "Deleted"})
    if (auto it = entry.find(key); it != entry.end() && !it->is_null() && !it->is_string())
      return std::unexpected(json::invalid_type(*it, "a string"));
  return {};
}

ClientResult<std::int64_t> space_reclaimed(std::string_view body, std::string_view list, DeletedItemCheck check) {
  // The list's entries are checked as they stream past and then dropped.
  auto doc = parse_streaming(body, {list}, [check](std::string_view, Json& item) { return check(item); });
  if (!doc) return std::unexpected(std::move(doc.error()));
  auto deleted = doc->find(list);
  // An absent or null list is accepted, but any other value that is not an array fails.
  if (deleted != doc->end() && !deleted->is_null() && !deleted->is_array())
    return decode_error(deserialize_error(json::invalid_type(*deleted, "a sequence")));
  auto space = optional_i64(*doc, "SpaceReclaimed");
  if (!space) return decode_error(deserialize_error(space.error()));
  return space->value_or(0);
}

asio::awaitable<Result<std::string>> list_images() {
  // Sends all=false, an empty filter object and digests=false.
  Request request{"GET", "/images/json", Query().add("all", false).add("filters", "{}").add("digests", false)};
  co_return co_await engine_call(std::move(request), image_list_reply);
}

asio::awaitable<Result<void>> remove_image(std::string id, bool force) {
  Request request{"DELETE", "/images/" + path_segment(id), Query().add("force", force).add("noprune", false)};
  // The answer lists what was untagged and deleted; it must decode even though nothing uses it.
  auto check = [](std::string_view body) -> ClientResult<void> {
    auto checked =
        parse_streaming(body, {}, [](std::string_view, Json& entry) { return check_image_delete_item(entry); });
    if (!checked) return std::unexpected(std::move(checked.error()));
    return {};
  };
  co_return co_await engine_call(std::move(request), check);
}

asio::awaitable<Result<std::int64_t>> prune_images(bool include_unused) {
  // With include_unused, the filter asks the engine to prune images that are not dangling as well;
  // otherwise the filter is empty.
  std::string filters = include_unused ? R"({"dangling":["false"]})" : "{}";
  Request request{"POST", "/images/prune", Query().add("filters", filters)};
  auto space = [](std::string_view body) { return space_reclaimed(body, "ImagesDeleted", check_image_delete_item); };
  co_return co_await engine_call(std::move(request), space);
}

}  // namespace vindle::docker
