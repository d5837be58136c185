/*
 * Turns the engine's answers about itself into the page's JSON, and relays its event stream to the
 * page. `version_from_engine` and `system_df_from_engine` decode response bodies with
 * `parse_streaming`. The disk-usage decoder adds each list entry into the `SystemDf` totals as the
 * entry streams past. The `to_json` overloads write these structs back out with members in a fixed
 * order. `docker_version` and `system_df` send their requests through `engine_call` with these
 * decoders. The event listener opens `/events`, splits the bytes into records, rewrites each with
 * `event_payload_from_engine` and emits it, waiting on a shared backlog between reads;
 * `spawn_event_listener` repeats the attempts for ever.
 */
#include "docker/system.hpp"

#include "docker/connect.hpp"
#include "docker/streams.hpp"
#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "shell/backlog.hpp"

namespace vindle::docker {

namespace asio = boost::asio;

namespace {

// Sums in 64 bits; the engine's sizes wrap rather than fail, as unsigned arithmetic does.
std::int64_t add(std::int64_t a, std::int64_t b) {
  // Going through `uint64_t` makes overflow modular instead of undefined; for example, INT64_MAX
  // plus 1 comes back as INT64_MIN.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// A linear scan comparing exact bytes, so case matters; an empty word matches only when the list
// holds "".
bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

// An absent or null member passes, a non-string is a type error, and a string outside `words`
// names every allowed word. For words {"local","swarm",""} and "x" the text is: unknown variant
// `x`, expected one of `local`, `swarm`, ``.
json::Decoded<void> enum_member(const Json& event, std::string_view key,
                                std::initializer_list<std::string_view> words) {
  auto it = event.find(key);
  if (it == event.end() || it->is_null()) return {};
  if (!it->is_string()) return std::unexpected(json::invalid_type(*it, "a string"));
  const auto& word = it->get_ref<const std::string&>();
  if (one_of(word, words)) return {};
  std::string expected;
  for (auto w : words) {
    if (!expected.empty()) expected += ", ";
    expected += "`" + std::string(w) + "`";
  }
  return std::unexpected("unknown variant `" + word + "`, expected one of " + expected);
}

}  // namespace

ClientResult<VersionInfo> version_from_engine(std::string_view body) {
  // Entries under Components and Platform go to a callback that accepts and drops them, so only
  // the top-level strings below are read.
  auto doc = parse_streaming(body, {"Components", "Platform"},
                             [](std::string_view, Json&) -> json::Decoded<void> { return {}; });
  if (!doc) return std::unexpected(std::move(doc.error()));
  VersionInfo v;
  // An absent member becomes an empty string; a member of the wrong type fails. The first failing
  // key, in the order Version, ApiVersion, Os, Arch, is the one reported.
  auto text = [&](std::string& out, std::string_view key) -> json::Decoded<void> {
    auto r = optional_string(*doc, key);
    if (!r) return std::unexpected(std::move(r.error()));
    out = r->value_or(std::string());
    return {};
  };
  for (auto [out, key] :
       {std::pair{&v.version, "Version"}, {&v.api_version, "ApiVersion"}, {&v.os, "Os"}, {&v.arch, "Arch"}})
    if (auto r = text(*out, key); !r) return decode_error(deserialize_error(r.error()));
  return v;
}

// The four members always appear in this order, each quoted by `append_quoted`, even when empty.
std::string to_json(const VersionInfo& v) {
  std::string out = "{\"version\":";
  append_quoted(out, v.version);
  out += ",\"api_version\":";
  append_quoted(out, v.api_version);
  out += ",\"os\":";
  append_quoted(out, v.os);
  out += ",\"arch\":";
  append_quoted(out, v.arch);
  out += '}';
  return out;
}

// Totals are built inside the streaming callback, entry by entry, so the lists never need to be
// held whole.
ClientResult<SystemDf> system_df_from_engine(std::string_view body) {
  SystemDf df;
  auto doc = parse_streaming(body, {"Images", "Containers", "Volumes", "BuildCache"},
                             [&](std::string_view list, Json& entry) -> json::Decoded<void> {
                               // Build cache entries are dropped before the object check, so their
                               // shape is never checked.
                               if (list == "BuildCache") return {};
                               if (auto ok = expect_object(entry); !ok) return ok;
                               if (list == "Images") {
                                 // `images_active` adds each image's Containers count rather than
                                 // counting images in use. For images of Size 100 with Containers
                                 // 2 and Size 50 with Containers 0: total 2, active 2, size 150,
                                 // reclaimable 50.
                                 std::int64_t containers = 0, size = 0;
                                 TRY_SET(containers, required_i64(entry, "Containers"));
                                 TRY_SET(size, required_i64(entry, "Size"));
                                 ++df.images_total;
                                 df.images_active = add(df.images_active, containers);
                                 df.images_size = add(df.images_size, size);
                                 if (containers == 0) df.images_reclaimable = add(df.images_reclaimable, size);
                               } else if (list == "Containers") {
                                 std::optional<std::int64_t> size_rw;
                                 std::optional<std::string> state;
                                 TRY_SET(size_rw, optional_i64(entry, "SizeRw"));
                                 TRY_SET(state, optional_string(entry, "State"));
                                 ++df.containers_total;
                                 df.containers_size = add(df.containers_size, size_rw.value_or(0));
                                 // A missing State compares unequal to "running", so such a
                                 // container counts as reclaimable, as does any non-running one; a
                                 // missing SizeRw adds 0.
                                 if (state != "running")
                                   df.containers_reclaimable = add(df.containers_reclaimable, size_rw.value_or(0));
                               } else {
                                 // Every volume is counted, but its size is added only when
                                 // UsageData is present and not null, and it counts as reclaimable
                                 // only at RefCount 0.
                                 ++df.volumes_total;
                                 auto usage = entry.find("UsageData");
                                 if (usage != entry.end() && !usage->is_null()) {
                                   if (auto ok = expect_object(*usage); !ok) return ok;
                                   std::int64_t size = 0, refs = 0;
                                   TRY_SET(size, required_i64(*usage, "Size"));
                                   TRY_SET(refs, required_i64(*usage, "RefCount"));
                                   df.volumes_size = add(df.volumes_size, size);
                                   if (refs == 0) df.volumes_reclaimable = add(df.volumes_reclaimable, size);
                                 }
                               }
                               return {};
                             });
  if (!doc) return std::unexpected(std::move(doc.error()));
  // Each of the four lists, as it stands in the remaining document, must be absent, null or an
  // array; any other type is rejected.
  for (auto key : {"Images", "Containers", "Volumes", "BuildCache"}) {
    auto it = doc->find(key);
    if (it != doc->end() && !it->is_null() && !it->is_array())
      return decode_error(deserialize_error(json::invalid_type(*it, "a sequence")));
  }
  // A missing LayersSize leaves 0.
  auto layers = optional_i64(*doc, "LayersSize");
  if (!layers) return decode_error(deserialize_error(layers.error()));
  df.layers_size = layers->value_or(0);
  return df;
}

std::string to_json(const SystemDf& df) {
  std::string out;
  // The first call opens the object with {" because `out` is still empty; every later call writes
  // ," instead. `std::to_string` handles both the signed sizes and the unsigned counts.
  auto field = [&](std::string_view name, auto value) {
    out += out.empty() ? "{\"" : ",\"";
    out += name;
    out += "\":";
    out += std::to_string(value);
  };
  field("layers_size", df.layers_size);
  field("images_total", df.images_total);
  field("images_active", df.images_active);
  field("images_size", df.images_size);
  field("images_reclaimable", df.images_reclaimable);
  field("containers_total", df.containers_total);
  field("containers_size", df.containers_size);
  field("containers_reclaimable", df.containers_reclaimable);
  field("volumes_total", df.volumes_total);
  field("volumes_size", df.volumes_size);
  field("volumes_reclaimable", df.volumes_reclaimable);
  out += '}';
  return out;
}

json::Decoded<std::string> event_payload_from_engine(Json& event) {
  if (auto ok = expect_object(event); !ok) return std::unexpected(std::move(ok.error()));
  // Type and scope are checked against their word lists before anything is written, so one unknown
  // word fails the whole event.
  if (auto r = enum_member(event, "Type",
                           {"builder", "config", "container", "daemon", "image", "network", "node", "plugin", "secret",
                            "service", "volume", ""});
      !r)
    return std::unexpected(std::move(r.error()));
  if (auto r = enum_member(event, "scope", {"local", "swarm", ""}); !r) return std::unexpected(std::move(r.error()));
  std::string out = "{";
  // `out` holding more than "{" means a member was already written, so a comma is due.
  auto sep = [&] {
    if (out.size() > 1) out += ',';
  };
  // `text` is reused for Type, Action and scope; each `TRY_SET` overwrites it, and a member is
  // written only when present.
  std::optional<std::string> text;
  TRY_SET(text, optional_string(event, "Type"));
  if (text) {
    sep();
    out += "\"Type\":";
    append_quoted(out, *text);
  }
  TRY_SET(text, optional_string(event, "Action"));
  if (text) {
    sep();
    out += "\"Action\":";
    append_quoted(out, *text);
  }
  // A present Actor is always written, as {} when it has neither ID nor Attributes. The comma
  // inside it depends only on whether ID was written.
  if (auto actor = event.find("Actor"); actor != event.end() && !actor->is_null()) {
    if (auto ok = expect_object(*actor); !ok) return std::unexpected(std::move(ok.error()));
    sep();
    out += "\"Actor\":{";
    std::optional<std::string> id;
    TRY_SET(id, optional_string(*actor, "ID"));
    if (id) {
      out += "\"ID\":";
      append_quoted(out, *id);
    }
    if (auto attrs = actor->find("Attributes"); attrs != actor->end() && !attrs->is_null()) {
      Labels labels;
      // Attributes must decode as a map of strings; a failure ends the whole event.
      TRY_SET(labels, string_map(*attrs));
      if (id) out += ',';
      out += "\"Attributes\":";
      append_labels(out, labels);
    }
    out += '}';
  }
  TRY_SET(text, optional_string(event, "scope"));
  if (text) {
    sep();
    out += "\"scope\":";
    append_quoted(out, *text);
  }
  std::optional<std::int64_t> number;
  TRY_SET(number, optional_i64(event, "time"));
  if (number) {
    sep();
    out += "\"time\":" + std::to_string(*number);
  }
  TRY_SET(number, optional_i64(event, "timeNano"));
  if (number) {
    sep();
    out += "\"timeNano\":" + std::to_string(*number);
  }
  out += '}';
  return out;
}

asio::awaitable<Result<VersionInfo>> docker_version() {
  Request request{"GET", "/version"};
  co_return co_await engine_call(std::move(request), version_from_engine);
}

// Only the network exchange can outlast `limit`, since decoding runs without a suspension point.
asio::awaitable<Result<SystemDf>> system_df(std::chrono::steady_clock::duration limit) {
  Request request{"GET", "/system/df"};
  // Head, body and decoding all fall under the limit; decoding is not awaited, so only the
  // exchange needs the bound.
  const ExchangeLimit within{limit, "docker system df timed out after 10s"};
  co_return co_await engine_call(std::move(request), system_df_from_engine, within);
}

asio::awaitable<void> event_listener_attempt(shell::AppHandle app) {
  // A missing engine is logged only at debug level, while failures on an open stream are warnings.
  auto connection = connect();
  if (!connection) {
    log::write(log::Level::debug, SYSTEM_LOG_TARGET,
               "event listener: docker not available: " + connection.error().message());
    co_return;
  }
  Request request{"GET", "/events"};
  auto stream = co_await open_stream(std::move(*connection), std::move(request));
  if (!stream) {
    log::write(log::Level::warn, SYSTEM_LOG_TARGET, "event stream error: " + stream.error().text);
    co_return;
  }
  JsonRecordSplitter splitter;
  std::vector<std::string> records;
  // The engine is read on only while the page keeps up with the events already sent.
  auto backlog = std::make_shared<shell::Backlog>();
  for (;;) {
    // An error ends the attempt. An empty optional marks the end of the stream; any unterminated
    // text left in the splitter is then taken as a final record.
    auto piece = co_await stream->next();
    if (!piece) {
      log::write(log::Level::warn, SYSTEM_LOG_TARGET, "event stream error: " + piece.error().text);
      co_return;
    }
    // `records` holds only the complete records of this piece, so it is cleared before each feed.
    records.clear();
    bool whole = true;
    // A false return from `feed` is reported below as `RECORD_LIMIT_TEXT`, after the complete
    // records it produced are relayed.
    if (*piece) whole = splitter.feed(**piece, records);
    else if (auto rest = splitter.take_rest(); !rest.empty()) records.push_back(std::move(rest));
    // The first record that fails to parse or decode ends the attempt, though earlier records of
    // the same piece have already been emitted.
    for (auto& text : records) {
      std::string error;
      Json doc;
      try {
        doc = Json::parse(text);
      } catch (const nlohmann::json::exception& e) {
        // The reader's own message for text that is not JSON.
        error = json::reader_text(e.what());
      }
      if (error.empty()) {
        auto payload = event_payload_from_engine(doc);
        if (payload) {
          // `emit_counted` shares `backlog`, which ties the events sent to the page to the `room`
          // wait below.
          app->emit_counted("docker:event", std::move(*payload), backlog);
          continue;
        }
        error = deserialize_error(payload.error());
      }
      log::write(log::Level::warn, SYSTEM_LOG_TARGET, "event stream error: " + error);
      co_return;
    }
    if (!whole) {
      log::write(log::Level::warn, SYSTEM_LOG_TARGET, "event stream error: " + std::string(RECORD_LIMIT_TEXT));
      co_return;
    }
    if (!*piece) co_return;  // the engine ended the stream
    // The next read waits until the backlog has room, so a slow page holds the stream back instead
    // of growing a queue.
    co_await shell::room(backlog);
  }
}

void spawn_event_listener(shell::AppHandle app, std::chrono::steady_clock::duration retry_delay) {
  // The handle and delay are passed as coroutine parameters rather than captured. Parameters are
  // copied into the coroutine frame, while captures would die with the temporary lambda. Every
  // attempt, whatever its outcome, is followed by the delay.
  runtime::spawn([](shell::AppHandle handle, std::chrono::steady_clock::duration delay) -> asio::awaitable<void> {
    for (;;) {
      co_await event_listener_attempt(handle);
      co_await runtime::sleep_for(delay);
    }
  }(std::move(app), retry_delay));
}

}  // namespace vindle::docker
