/*
 * Decodes the engine's volume list into the page's JSON array and sends the volume requests.
 * `volume_list_reply` tries the one-pass reader first and falls back to the full reader. The full
 * reader streams each Volumes entry through `volume_summary_from_engine` and `append_json`, then
 * checks what remains of Volumes and Warnings. `remove_volume` and `prune_volumes` go through
 * `engine_call`; the prune answer is reduced to the reclaimed space, with each deleted name
 * checked by `check_volume_name`.
 */
#include "docker/volumes.hpp"

#include "docker/images.hpp"
#include "docker/connect.hpp"

namespace vindle::docker {

namespace asio = boost::asio;

// Name, Driver and Mountpoint must be strings, while CreatedAt may be missing. Labels, Scope and
// Options must be present as keys; Options is checked as a map of strings but not kept.
json::Decoded<VolumeSummary> volume_summary_from_engine(Json& record) {
  if (auto ok = expect_object(record); !ok) return std::unexpected(std::move(ok.error()));
  VolumeSummary v;
  TRY_SET(v.name, required_string(record, "Name"));
  TRY_SET(v.driver, required_string(record, "Driver"));
  TRY_SET(v.mountpoint, required_string(record, "Mountpoint"));
  TRY_SET(v.created_at, optional_string(record, "CreatedAt"));
  auto labels = record.find("Labels");
  if (labels == record.end()) return std::unexpected(json::missing_field("Labels"));
  TRY_SET(v.labels, string_map(*labels));
  auto scope = record.find("Scope");
  if (scope == record.end()) return std::unexpected(json::missing_field("Scope"));
  // A null Scope leaves `scope` empty, so the reply carries "scope":"". Besides the empty word,
  // only "local" and "global" are accepted.
  if (!scope->is_null()) {
    if (!scope->is_string()) return std::unexpected(json::invalid_type(*scope, "a string"));
    const auto& word = scope->get_ref<const std::string&>();
    if (word != "local" && word != "global" && !word.empty())
      return std::unexpected("unknown variant `" + word + "`, expected one of ``, `local`, `global`");
    v.scope = word;
  }
  auto options = record.find("Options");
  if (options == record.end()) return std::unexpected(json::missing_field("Options"));
  if (auto r = string_map(*options); !r) return std::unexpected(std::move(r.error()));
  return v;
}

// Writes one object with members in a fixed order; a missing creation time is written as null.
void append_json(std::string& out, const VolumeSummary& v) {
  out += "{\"name\":";
  append_quoted(out, v.name);
  out += ",\"driver\":";
  append_quoted(out, v.driver);
  out += ",\"mountpoint\":";
  append_quoted(out, v.mountpoint);
  out += ",\"created_at\":";
  if (v.created_at) append_quoted(out, *v.created_at);
  else out += "null";
  out += ",\"labels\":";
  append_labels(out, v.labels);
  out += ",\"scope\":";
  append_quoted(out, v.scope);
  out += '}';
}

ClientResult<std::string> volume_list_reply(std::string_view body) {
  // Almost every answer takes the quick road; the full reader decides (and words) everything else.
  if (auto reply = volume_list_reply_quick(body)) return std::move(*reply);
  return volume_list_reply_full(body);
}

ClientResult<std::string> volume_list_reply_full(std::string_view body) {
  std::string reply = "[";
  bool first = true;
  // Each record is decoded and appended as it arrives. The first bad record fails the whole reply,
  // and the error goes back from `parse_streaming`.
  auto rest = parse_streaming(body, {"Volumes"}, [&](std::string_view, Json& record) -> json::Decoded<void> {
    auto v = volume_summary_from_engine(record);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!first) reply += ',';
    first = false;
    append_json(reply, *v);
    return {};
  });
  if (!rest) return std::unexpected(std::move(rest.error()));
  // Either list may be missing or null, but any other non-array value is a type error, and every
  // Warnings item must be a string.
  for (auto key : {"Volumes", "Warnings"}) {
    auto it = rest->find(key);
    if (it == rest->end() || it->is_null()) continue;
    if (!it->is_array()) return decode_error(deserialize_error(json::invalid_type(*it, "a sequence")));
    for (const auto& w : *it)  // only Warnings can still hold items here
      if (!w.is_string()) return decode_error(deserialize_error(json::invalid_type(w, "a string")));
  }
  reply += ']';
  return reply;
}

asio::awaitable<Result<std::string>> list_volumes() {
  Request request{"GET", "/volumes"};
  co_return co_await engine_call(std::move(request), volume_list_reply);
}

asio::awaitable<Result<void>> remove_volume(std::string name, bool force) {
  // The name goes through `path_segment` before it joins the path, and `force` is always sent as a
  // query member.
  Request request{"DELETE", "/volumes/" + path_segment(name), Query().add("force", force)};
  co_return co_await engine_call(std::move(request), body_unused);
}

json::Decoded<void> check_volume_name(const Json& name) {
  if (!name.is_string()) return std::unexpected(json::invalid_type(name, "a string"));
  return {};
}

asio::awaitable<Result<std::int64_t>> prune_volumes() {
  Request request{"POST", "/volumes/prune"};
  // Wraps `space_reclaimed` with the list key and the per-name check, giving `engine_call` a
  // one-argument decoder.
  auto space = [](std::string_view body) { return space_reclaimed(body, "VolumesDeleted", check_volume_name); };
  co_return co_await engine_call(std::move(request), space);
}

}  // namespace vindle::docker
