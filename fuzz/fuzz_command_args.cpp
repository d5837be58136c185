// Decoding of the page's argument objects for every command, the way a call's task does it: the
// argument text is read, then the command's keys one after another in the handler's order. Every
// input must end decoded or in one of the rejection texts, never in a crash or a hang.
//
// Input: the first byte picks the command; the rest is the argument text. With the top bit of the
// first byte set, the rest is read instead as a whole document for a record (the settings file).
//
// The records inside arguments (`args`, `settings`) go through the Colima module's own decoders, and
// each is also checked against the same record described with the tests' json::Record: two
// independent walks of the same rules must agree on every input.

#include "colima/commands.hpp"
#include "colima/settings.hpp"
#include "command_table.hpp"
#include "json/decode.hpp"
#include "lib_dispatch.hpp"
#include "support/json_record.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vindle::json::Json;
namespace json = vindle::json;

using vindle::colima::RestartArgs;
using vindle::colima::Settings;
using vindle::colima::StartArgs;

const auto START_ARGS = json::Record<StartArgs>("StartArgs")
                            .field("cpu", &StartArgs::cpu, json::to_u32)
                            .field("memory_gib", &StartArgs::memory_gib, json::to_u32)
                            .field("disk_gib", &StartArgs::disk_gib, json::to_u32);
const auto RESTART_ARGS = json::Record<RestartArgs>("RestartArgs")
                              .field("cpu", &RestartArgs::cpu, json::to_u32)
                              .field("memory_gib", &RestartArgs::memory_gib, json::to_u32);
const auto SETTINGS = json::Record<Settings>("Settings")
                          .defaulted("colima_binary_path", &Settings::colima_binary_path,
                                     [](const Json& v) { return json::to_optional(v, json::to_string); });

[[noreturn]] void broken(const char* what) {
  __builtin_printf("broken invariant: %s\n", what);
  std::abort();
}

// Both walks give the same value or the same error text.
template <class T>
json::Decoded<T> agreed(json::Decoded<T> module, const json::Decoded<T>& record, const char* what) {
  if (module.has_value() != record.has_value()) broken(what);
  if (module ? !(*module == *record) : module.error() != record.error()) broken(what);
  return module;
}

json::Decoded<StartArgs> start_args(const Json& v) {
  return agreed(vindle::colima::decode_start_args(v), START_ARGS.decode(v), "StartArgs walks differ");
}
json::Decoded<RestartArgs> restart_args(const Json& v) {
  return agreed(vindle::colima::decode_restart_args(v), RESTART_ARGS.decode(v), "RestartArgs walks differ");
}
json::Decoded<Settings> settings(const Json& v) {
  return agreed(vindle::colima::decode_settings_value(v), SETTINGS.decode(v), "Settings walks differ");
}

enum class Kind { String, Bool, I64, StartArgs, RestartArgs, Settings };
struct Key {
  std::string_view name;
  Kind kind;
  bool required;
};
struct Command {
  std::string_view name;
  std::vector<Key> keys;
};

const std::vector<Command> COMMANDS = {
    {"host_os", {}},
    {"docker_ping", {}},
    {"docker_version", {}},
    {"system_df", {}},
    {"list_containers", {}},
    {"start_container", {{"id", Kind::String, true}}},
    {"stop_container", {{"id", Kind::String, true}, {"timeoutSeconds", Kind::I64, false}}},
    {"restart_container", {{"id", Kind::String, true}}},
    {"remove_container", {{"id", Kind::String, true}, {"force", Kind::Bool, true}}},
    {"stream_logs", {{"id", Kind::String, true}}},
    {"stop_log_stream", {{"id", Kind::String, true}}},
    {"list_images", {}},
    {"remove_image", {{"id", Kind::String, true}, {"force", Kind::Bool, true}}},
    {"prune_images", {{"includeUnused", Kind::Bool, true}}},
    {"list_volumes", {}},
    {"remove_volume", {{"name", Kind::String, true}, {"force", Kind::Bool, true}}},
    {"prune_volumes", {}},
    {"get_settings", {}},
    {"update_settings", {{"settings", Kind::Settings, true}}},
    {"colima_status", {}},
    {"colima_get_config", {{"profile", Kind::String, false}}},
    {"colima_start", {{"args", Kind::StartArgs, true}}},
    {"colima_stop", {}},
    {"colima_restart", {{"args", Kind::RestartArgs, true}}},
    {"colima_delete", {}},
    {"colima_cleanup_stale_processes", {}},
};

bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) { return false; }
}

// A rejection text must travel to the page as a JSON string, unchanged when it is valid UTF-8 (the
// reader's parse errors quote the raw bytes they stopped at, which need not be).
void check_rejection(const std::string& text) {
  auto out = vindle::rejected_text(text);
  if (out.ok) broken("rejection resolved");
  auto back = Json::parse(out.json, nullptr, false);
  if (!back.is_string()) broken("rejection not a string");
  if (valid_utf8(text) && back.get_ref<const std::string&>() != text) broken("rejection text changed");
}

template <class T>
std::optional<std::string> error_of(const json::Decoded<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

std::optional<std::string> decode_key(const json::Args& a, const Key& k) {
  auto go = [&](auto decode) {
    return k.required ? error_of(a.required(k.name, decode)) : error_of(a.optional(k.name, decode));
  };
  switch (k.kind) {
    case Kind::String: return go(json::to_string);
    case Kind::Bool: return go(json::to_bool);
    case Kind::I64: return go(json::to_i64);
    case Kind::StartArgs: return go(start_args);
    case Kind::RestartArgs: return go(restart_args);
    case Kind::Settings: return go(settings);
  }
  return std::nullopt;
}

void decode_call(const Command& c, std::string_view text) {
  auto args = vindle::parse_args(c.name, text);
  if (!args) {
    if (!args.error().starts_with("invalid args for command `" + std::string(c.name) + "`: ")) broken("parse text");
    check_rejection(args.error());
    return;
  }
  // The reader's words for whatever arrived, as an error would show it.
  if (json::unexpected(*args).empty()) broken("empty description");
  if (c.name == "host_os") return;  // answered without looking at the arguments
  json::Args a(*args, c.name);
  for (const Key& k : c.keys) {
    auto e = decode_key(a, k);
    if (!e) continue;
    const std::string prefix = "invalid args `" + std::string(k.name) + "` for command `" + std::string(c.name) + "`: ";
    if (!e->starts_with(prefix) || e->size() == prefix.size()) broken("argument rejection text");
    check_rejection(*e);
    return;  // the first failing key ends the call
  }
}

// The settings file as read from disk. The text walks are compared only when the text is one JSON
// value: the two readers word parse errors differently, and the module's also limits nesting.
void decode_document(std::uint8_t which, std::string_view text) {
  if (which % 2) {
    (void)START_ARGS.decode_text(text);
    return;
  }
  auto module = vindle::colima::decode_settings_text(text);
  auto record = SETTINGS.decode_text(text);
  if (Json::accept(text) && (module || !module.error().starts_with("recursion limit")))
    (void)agreed(std::move(module), record, "settings file walks differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80) decode_document(data[0] & 0x7f, text);
  else decode_call(COMMANDS[data[0] % COMMANDS.size()], text);
  return 0;
}
