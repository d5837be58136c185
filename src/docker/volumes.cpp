#include "docker/volumes.hpp"

#include "docker/images.hpp"
#include "docker/connect.hpp"

namespace vindle::docker {

namespace asio = boost::asio;

namespace {

}  // namespace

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
  std::string reply = "[";
  bool first = true;
  auto rest = parse_streaming(body, {"Volumes"}, [&](std::string_view, Json& record) -> json::Decoded<void> {
    auto v = volume_summary_from_engine(record);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!first) reply += ',';
    first = false;
    append_json(reply, *v);
    return {};
  });
  if (!rest) return std::unexpected(std::move(rest.error()));
  for (auto key : {"Volumes", "Warnings"}) {
    auto it = rest->find(key);
    if (it == rest->end() || it->is_null()) continue;
    if (!it->is_array()) return std::unexpected(deserialize_error(json::invalid_type(*it, "a sequence")));
    for (const auto& w : *it)  // only Warnings can still hold items here
      if (!w.is_string()) return std::unexpected(deserialize_error(json::invalid_type(w, "a string")));
  }
  reply += ']';
  return reply;
}

asio::awaitable<Result<std::string>> list_volumes() {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  Request request{"GET", "/volumes"};
  auto body = co_await fetch(std::move(*connection), std::move(request));
  if (!body) co_return fail(docker_error(std::move(body.error())));
  auto reply = volume_list_reply(*body);
  if (!reply) co_return fail(docker_error(std::move(reply.error())));
  co_return std::move(*reply);
}

asio::awaitable<Result<void>> remove_volume(std::string name, bool force) {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  Request request{"DELETE", "/volumes/" + path_segment(name), Query().add("force", force)};
  auto body = co_await fetch(std::move(*connection), std::move(request));
  if (!body) co_return fail(docker_error(std::move(body.error())));
  co_return Result<void>{};
}

json::Decoded<void> check_volume_name(const Json& name) {
  if (!name.is_string()) return std::unexpected(json::invalid_type(name, "a string"));
  return {};
}

asio::awaitable<Result<std::int64_t>> prune_volumes() {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  Request request{"POST", "/volumes/prune"};
  auto body = co_await fetch(std::move(*connection), std::move(request));
  if (!body) co_return fail(docker_error(std::move(body.error())));
  auto space = space_reclaimed(*body, "VolumesDeleted", check_volume_name);
  if (!space) co_return fail(docker_error(std::move(space.error())));
  co_return *space;
}

}  // namespace vindle::docker
