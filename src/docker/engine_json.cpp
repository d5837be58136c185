/*
 * Feeds the engine's JSON through nlohmann's parser callback so that the elements of a list reach
 * a sink one at a time and are then dropped from the document. It also provides the typed member
 * accessors the record decoders use. A sink error leaves the callback as a SinkFailed exception
 * and comes back wrapped as the deserialize text. Parser exceptions keep the reader's own text.
 */
#include "docker/engine_json.hpp"

#include <charconv>

namespace vindle::docker {

namespace {

// Carries the sink's error out through the parser, since the callback can only answer with a bool.
struct SinkFailed {
  std::string text;
};

}  // namespace

std::string deserialize_error(std::string_view reason) { return "Failed to deserialize JSON: " + std::string(reason); }

ClientResult<Json> parse_streaming(std::string_view body, std::initializer_list<std::string_view> lists,
                                   const ElementSink& sink) {
  // With no list names, elements sit one level inside the root array. Named lists are members of
  // the root object, so their elements sit two levels deep.
  const bool top_level = lists.size() == 0;
  const int element_depth = top_level ? 1 : 2;
  bool in_list = false;  // inside a streamed array
  bool at_root_array = false;
  std::string current_key;
  std::string list_name;

  auto callback = [&](int depth, nlohmann::json::parse_event_t event, Json& parsed) -> bool {
    using E = nlohmann::json::parse_event_t;
    switch (event) {
      case E::key:
        // Keys are tracked only at the root object's level, which is where the named lists live.
        if (!top_level && depth == 1) current_key = parsed.get<std::string>();
        return true;
      case E::array_start:
        if (top_level && depth == 0) {
          at_root_array = true;
          in_list = true;
        } else if (!top_level && depth == 1) {
          // Only a root member whose name is listed and whose value is an array is streamed; a
          // non-array member with that name stays in the document.
          for (auto name : lists)
            if (name == current_key) {
              in_list = true;
              list_name = current_key;
            }
        }
        return true;
      case E::array_end:
        // Only the streamed array's own end leaves list mode. The end of an array that is itself
        // an element falls through and goes to the sink.
        if (in_list && depth == element_depth - 1) {
          in_list = false;
          return true;
        }
        [[fallthrough]];
      case E::object_end:
      case E::value:
        // At the element depth, a scalar value or the end of an object or array is a complete
        // element. Values nested more deeply are reported at greater depths and are not sent.
        if (in_list && depth == element_depth) {
          auto r = sink(top_level ? std::string_view{} : std::string_view(list_name), parsed);
          if (!r) throw SinkFailed{std::move(r.error())};
          return false;  // the element is done with; drop it from the document
        }
        return true;
      case E::object_start: return true;
    }
    return true;
  };

  Json rest;
  try {
    rest = Json::parse(body.begin(), body.end(), callback);
  } catch (const SinkFailed& f) {
    return decode_error(deserialize_error(f.text));
  } catch (const nlohmann::json::exception& e) { return decode_error(json::reader_text(e.what())); }
  // For example, a root object instead of an array fails here with the type of what was parsed.
  if (top_level && !at_root_array) return decode_error(deserialize_error(json::invalid_type(rest, "a sequence")));
  if (!top_level && !rest.is_object()) return decode_error(deserialize_error(json::invalid_type(rest, "a map")));
  return rest;
}

json::Decoded<std::string> required_string(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(json::missing_field(key));
  if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "a string"));
  // Moves the string out of the document, so the same member must not be read a second time.
  return std::move(it->get_ref<std::string&>());
}

json::Decoded<std::optional<std::string>> optional_string(Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "a string"));
  return std::optional<std::string>(std::move(it->get_ref<std::string&>()));
}

json::Decoded<std::int64_t> required_i64(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(json::missing_field(key));
  return json::to_i64(*it);
}

json::Decoded<std::optional<std::int64_t>> optional_i64(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::int64_t>{};
  auto v = json::to_i64(*it);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

json::Decoded<Labels> string_map(Json& value) {
  Labels out;
  // Null gives the empty map; any other non-object is an error.
  if (value.is_null()) return out;
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  out.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "a string"));
    out.emplace_back(it.key(), std::move(it->get_ref<std::string&>()));
  }
  return out;
}

json::Decoded<std::vector<std::string>> string_list(Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (auto& v : value) {
    if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
    out.push_back(std::move(v.get_ref<std::string&>()));
  }
  return out;
}

json::Decoded<void> expect_object(const Json& value) {
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
  return {};
}

// Writes the pairs in the vector's order, with a comma before every pair except the first.
void append_labels(std::string& out, const Labels& labels) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : labels) {
    if (!first) out += ',';
    first = false;
    append_quoted(out, k);
    out += ':';
    append_quoted(out, v);
  }
  out += '}';
}

}  // namespace vindle::docker
