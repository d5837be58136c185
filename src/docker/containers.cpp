#include "docker/containers.hpp"

#include "docker/mod.hpp"
#include "docker/quick_json.hpp"
#include "docker/streams.hpp"
#include "runtime/runtime.hpp"

#include <algorithm>

namespace vindle::docker {

namespace asio = boost::asio;

namespace {

json::Decoded<std::string> text_or_empty(Json& record, std::string_view key) {
  auto v = optional_string(record, key);
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(std::string());
}

json::Decoded<PortMapping> port_from_engine(Json& port) {
  if (auto ok = expect_object(port); !ok) return std::unexpected(std::move(ok.error()));
  PortMapping p;
  auto priv = port.find("PrivatePort");
  if (priv == port.end()) return std::unexpected(json::missing_field("PrivatePort"));
  TRY_SET(p.private_port, json::to_u16(*priv));
  auto pub = port.find("PublicPort");
  if (pub != port.end() && !pub->is_null()) TRY_SET(p.public_port, json::to_u16(*pub));
  std::optional<std::string> type;
  TRY_SET(type, optional_string(port, "Type"));
  if (!type || type->empty()) p.protocol = "tcp";
  else if (*type == "tcp" || *type == "udp" || *type == "sctp") p.protocol = std::move(*type);
  else
    return std::unexpected("unknown variant `" + *type + "`, expected one of ``, `tcp`, `udp`, `sctp`");
  if (auto ip = optional_string(port, "IP"); !ip) return std::unexpected(std::move(ip.error()));
  return p;
}

Request container_request(std::string method, const std::string& id, std::string_view action, Query query = {}) {
  std::string path = "/containers/" + path_segment(id);
  if (!action.empty()) {
    path += '/';
    path += action;
  }
  return Request{std::move(method), std::move(path), std::move(query)};
}

// One request whose success body is not used.
asio::awaitable<Result<void>> command_request(Request request) {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  auto body = co_await fetch(std::move(*connection), std::move(request));
  if (!body) co_return fail(docker_error(std::move(body.error())));
  co_return Result<void>{};
}

}  // namespace

json::Decoded<ContainerSummary> container_summary_from_engine(Json& record) {
  if (auto ok = expect_object(record); !ok) return std::unexpected(std::move(ok.error()));
  ContainerSummary c;
  TRY_SET(c.id, text_or_empty(record, "Id"));
  if (auto names = record.find("Names"); names != record.end() && !names->is_null()) {
    std::vector<std::string> list;
    TRY_SET(list, string_list(*names));
    if (!list.empty()) {
      auto first = list.front().find_first_not_of('/');
      c.name = first == std::string::npos ? std::string() : list.front().substr(first);
    }
  }
  TRY_SET(c.image, text_or_empty(record, "Image"));
  TRY_SET(c.state, text_or_empty(record, "State"));
  TRY_SET(c.status, text_or_empty(record, "Status"));
  if (auto ports = record.find("Ports"); ports != record.end() && !ports->is_null()) {
    if (!ports->is_array()) return std::unexpected(json::invalid_type(*ports, "a sequence"));
    c.ports.reserve(ports->size());
    for (auto& port : *ports) {
      auto p = port_from_engine(port);
      if (!p) return std::unexpected(std::move(p.error()));
      c.ports.push_back(std::move(*p));
    }
  }
  std::optional<std::int64_t> created;
  TRY_SET(created, optional_i64(record, "Created"));
  c.created = created.value_or(0);
  if (auto labels = record.find("Labels"); labels != record.end()) TRY_SET(c.labels, string_map(*labels));
  return c;
}

void append_json(std::string& out, const ContainerSummary& c) {
  out += "{\"id\":";
  append_quoted(out, c.id);
  out += ",\"name\":";
  append_quoted(out, c.name);
  out += ",\"image\":";
  append_quoted(out, c.image);
  out += ",\"state\":";
  append_quoted(out, c.state);
  out += ",\"status\":";
  append_quoted(out, c.status);
  out += ",\"ports\":[";
  for (std::size_t i = 0; i < c.ports.size(); ++i) {
    const auto& p = c.ports[i];
    if (i) out += ',';
    out += "{\"public\":";
    out += p.public_port ? std::to_string(*p.public_port) : std::string("null");
    out += ",\"private\":";
    out += std::to_string(p.private_port);
    out += ",\"protocol\":";
    append_quoted(out, p.protocol);
    out += '}';
  }
  out += "],\"created\":";
  out += std::to_string(c.created);
  out += ",\"labels\":";
  append_labels(out, c.labels);
  out += '}';
}

namespace {

std::string_view strip_slashes(std::string_view name) {
  auto first = name.find_first_not_of('/');
  return first == std::string_view::npos ? std::string_view() : name.substr(first);
}

bool quick_port(quick::Reader& r, PortMapping& p, std::string& key, std::string& scratch) {
  if (!r.take('{')) return false;
  p = PortMapping{};
  bool has_private = false;
  std::optional<std::string> type;
  for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
    if (k < 0) return false;
    std::int64_t n = 0;
    if (key == "PrivatePort") {
      if (!r.i64(n) || n < 0 || n > 65535) return false;
      p.private_port = static_cast<std::uint16_t>(n);
      has_private = true;
    } else if (key == "PublicPort") {
      if (r.null()) p.public_port.reset();
      else if (!r.i64(n) || n < 0 || n > 65535) return false;
      else p.public_port = static_cast<std::uint16_t>(n);
    } else if (key == "Type") {
      if (r.null()) type.reset();
      else if (!r.string(scratch)) return false;
      else type = scratch;
    } else if (key == "IP") {
      if (!r.null() && !r.skip_string()) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  if (!has_private) return false;
  if (!type || type->empty()) p.protocol = "tcp";
  else if (*type == "tcp" || *type == "udp" || *type == "sctp") p.protocol = *type;
  else return false;
  return true;
}

bool quick_container(quick::Reader& r, ContainerSummary& c, std::string& key, std::string& scratch) {
  if (!r.take('{')) return false;
  c.id.clear();
  c.name.clear();
  c.image.clear();
  c.state.clear();
  c.status.clear();
  c.ports.clear();
  c.created = 0;
  c.labels.clear();
  for (int k = r.first_key(key); k != 0; k = r.next_key(key)) {
    if (k < 0) return false;
    std::string* text = key == "Id" ? &c.id : key == "Image" ? &c.image : key == "State" ? &c.state
                      : key == "Status" ? &c.status : nullptr;
    if (text) {
      if (r.null()) text->clear();
      else if (!r.string(*text)) return false;
    } else if (key == "Names") {
      c.name.clear();
      if (r.null()) continue;
      if (!r.take('[')) return false;
      if (r.take(']')) continue;
      for (bool first = true;; first = false) {
        if (!r.string(scratch)) return false;
        if (first) c.name = strip_slashes(scratch);
        if (r.take(',')) continue;
        if (r.take(']')) break;
        return false;
      }
    } else if (key == "Ports") {
      c.ports.clear();
      if (r.null()) continue;
      if (!r.take('[')) return false;
      if (r.take(']')) continue;
      for (;;) {
        PortMapping p;
        if (!quick_port(r, p, key, scratch)) return false;
        c.ports.push_back(std::move(p));
        if (r.take(',')) continue;
        if (r.take(']')) break;
        return false;
      }
    } else if (key == "Created") {
      if (r.null()) c.created = 0;
      else if (!r.i64(c.created)) return false;
    } else if (key == "Labels") {
      c.labels.clear();
      if (r.null()) continue;
      if (!r.take('{')) return false;
      std::string label;
      for (int l = r.first_key(label); l != 0; l = r.next_key(label)) {
        if (l < 0 || !r.string(scratch)) return false;
        c.labels.emplace_back(label, scratch);
      }
      // The same order and the same winner of a repeated key as the full reader's map.
      std::stable_sort(c.labels.begin(), c.labels.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      std::size_t out = 0;
      for (std::size_t i = 0; i < c.labels.size(); ++i) {
        if (i + 1 < c.labels.size() && c.labels[i + 1].first == c.labels[i].first) continue;
        if (out != i) c.labels[out] = std::move(c.labels[i]);
        ++out;
      }
      c.labels.resize(out);
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> container_list_reply_quick(std::string_view body) {
  quick::Reader r(body);
  if (!r.take('[')) return std::nullopt;
  std::string reply;
  reply.reserve(body.size() / 2 + 16);
  reply += '[';
  if (!r.take(']')) {
    ContainerSummary c;
    std::string key, scratch;
    for (bool first = true;; first = false) {
      if (!quick_container(r, c, key, scratch)) return std::nullopt;
      if (!first) reply += ',';
      append_json(reply, c);
      if (r.take(',')) continue;
      if (r.take(']')) break;
      return std::nullopt;
    }
  }
  if (!r.at_end()) return std::nullopt;
  reply += ']';
  return reply;
}

ClientResult<std::string> container_list_reply(std::string_view body) {
  // Almost every answer takes the quick road; the full reader decides (and words) everything else.
  if (auto reply = container_list_reply_quick(body)) return std::move(*reply);
  return container_list_reply_full(body);
}

ClientResult<std::string> container_list_reply_full(std::string_view body) {
  std::string reply = "[";
  bool first = true;
  auto rest = parse_streaming(body, {}, [&](std::string_view, Json& record) -> json::Decoded<void> {
    auto c = container_summary_from_engine(record);
    if (!c) return std::unexpected(std::move(c.error()));
    if (!first) reply += ',';
    first = false;
    append_json(reply, *c);
    return {};
  });
  if (!rest) return std::unexpected(std::move(rest.error()));
  reply += ']';
  return reply;
}

asio::awaitable<Result<std::string>> list_containers() {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  Request request{"GET", "/containers/json", Query().add("all", true).add("size", false).add("filters", "{}")};
  auto body = co_await fetch(std::move(*connection), std::move(request));
  if (!body) co_return fail(docker_error(std::move(body.error())));
  auto reply = container_list_reply(*body);
  if (!reply) co_return fail(docker_error(std::move(reply.error())));
  co_return std::move(*reply);
}

asio::awaitable<Result<void>> start_container(std::string id) {
  auto request = container_request("POST", id, "start");
  co_return co_await command_request(std::move(request));
}

asio::awaitable<Result<void>> stop_container(std::string id, std::optional<std::int64_t> timeout_seconds) {
  auto request = container_request("POST", id, "stop", Query().add("t", timeout_seconds.value_or(10)));
  co_return co_await command_request(std::move(request));
}

asio::awaitable<Result<void>> restart_container(std::string id) {
  auto request = container_request("POST", id, "restart");
  co_return co_await command_request(std::move(request));
}

asio::awaitable<Result<void>> remove_container(std::string id, bool force) {
  auto request = container_request("DELETE", id, "", Query().add("v", true).add("force", force).add("link", false));
  co_return co_await command_request(std::move(request));
}

// ---- logs ----------------------------------------------------------------------------------------

asio::awaitable<Result<void>> stream_logs(shell::AppHandle app, std::string id) {
  auto connection = connect();
  if (!connection) co_return fail(std::move(connection.error()));
  std::string event = "logs:" + id;
  auto flag = state::STREAMS().register_stream(id);
  Query query;
  query.add("follow", true).add("stdout", true).add("stderr", true).add("since", std::int64_t{0});
  query.add("until", std::int64_t{0}).add("timestamps", true).add("tail", LOG_TAIL);
  auto request = container_request("GET", id, "logs", std::move(query));
  runtime::spawn(log_stream_task(std::move(app), std::move(event), std::move(id), std::move(*connection),
                                 std::move(request), std::move(flag)));
  co_return Result<void>{};
}

void stop_log_stream(const std::string& id) { state::STREAMS().cancel(id); }

asio::awaitable<void> log_stream_task(shell::AppHandle app, std::string event, std::string id,
                                      Connection connection, Request request, state::CancelFlag flag) {
  auto stopped = [&] { return flag->load(std::memory_order_relaxed); };
  auto send = [&](std::string_view text) { app->emit(event, quoted(text)); };
  auto stream = co_await open_stream(std::move(connection), std::move(request));
  if (!stopped()) {
    if (!stream) {
      send("[log stream error] " + utf8_lossy(stream.error()));
    } else {
      LogDemuxer demux(LogDemuxer::kind_of(stream->content_type()));
      bool seen_stop = false;
      auto each = [&](std::string_view text) {
        if (seen_stop || (seen_stop = stopped())) return;
        send(text);
      };
      for (;;) {
        auto piece = co_await stream->next();
        if (stopped()) break;
        if (!piece) {
          send("[log stream error] " + utf8_lossy(piece.error()));
          break;
        }
        if (!*piece) {
          demux.finish(each);
          break;
        }
        demux.feed(**piece, each);
        if (seen_stop) break;
      }
    }
  }
  app->emit(event + ":closed", "null");
  state::STREAMS().remove_if_own(id, flag);
}

}  // namespace vindle::docker
