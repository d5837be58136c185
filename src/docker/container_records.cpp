/*
 * Decodes the container list the full way and writes the page's records. parse_streaming hands
 * each element of the top-level array to container_summary_from_engine, which checks types and
 * builds a ContainerSummary. append_json then writes that summary as compact JSON.
 * container_list_reply tries the quick walk first and uses this reader only when the walk gives
 * nullopt, so both roads must produce the same text for the same answer.
 */
#include "docker/containers.hpp"

namespace vindle::docker {

namespace {

// An absent or null member gives the empty text; any other non-string is an error.
json::Decoded<std::string> text_or_empty(Json& record, std::string_view key) {
  auto v = optional_string(record, key);
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(std::string());
}

// PrivatePort is required and must fit in 16 bits. PublicPort may be absent or null, which leaves
// it nullopt.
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
  // A missing or empty Type becomes tcp; any type other than tcp, udp or sctp ends the whole list
  // with this text.
  if (!type || type->empty()) p.protocol = "tcp";
  else if (*type == "tcp" || *type == "udp" || *type == "sctp") p.protocol = std::move(*type);
  else return std::unexpected("unknown variant `" + *type + "`, expected one of ``, `tcp`, `udp`, `sctp`");
  // IP is checked to be a string but is not kept.
  if (auto ip = optional_string(port, "IP"); !ip) return std::unexpected(std::move(ip.error()));
  return p;
}

}  // namespace

json::Decoded<ContainerSummary> container_summary_from_engine(Json& record) {
  if (auto ok = expect_object(record); !ok) return std::unexpected(std::move(ok.error()));
  ContainerSummary c;
  TRY_SET(c.id, text_or_empty(record, "Id"));
  // Only the first name is kept, with its leading slashes stripped, so "/web" becomes "web". A
  // null value or an empty list leaves the name empty.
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
  // A null Labels value gives the empty map through string_map; an absent one leaves the labels
  // empty.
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
    // A nullopt port is written as null.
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

ClientResult<std::string> container_list_reply(std::string_view body) {
  // Almost every answer takes the quick road; the full reader decides (and words) everything else.
  if (auto reply = container_list_reply_quick(body)) return std::move(*reply);
  return container_list_reply_full(body);
}

// Each record is decoded and appended as soon as the parser completes it. The first record that
// fails ends the parse with its error, and the partly built reply is dropped.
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

}  // namespace vindle::docker
