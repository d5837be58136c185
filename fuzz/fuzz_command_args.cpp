// Decoding of the page's argument objects for every command, the way a call's task does it: the
// argument text is read, then the command's keys one after another in the handler's order. Every
// input must end decoded or in one of the rejection texts, never in a crash or a hang.
//
// Input: the first byte picks the command; the rest is the argument text. With the top bit of the
// first byte set, the rest is read instead as a whole document for a record (the settings file).

#include "commands.hpp"
#include "json/decode.hpp"
#include "lib_dispatch.hpp"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vindle::json::Json;
namespace json = vindle::json;

struct Sizes {
  std::uint32_t cpu = 0;
  std::uint32_t memory_gib = 0;
  std::uint32_t disk_gib = 0;
};
struct Settings {
  std::optional<std::string> colima_binary_path;
};

const auto START_ARGS = json::Record<Sizes>("StartArgs")
                            .field("cpu", &Sizes::cpu, json::to_u32)
                            .field("memory_gib", &Sizes::memory_gib, json::to_u32)
                            .field("disk_gib", &Sizes::disk_gib, json::to_u32);
const auto RESTART_ARGS = json::Record<Sizes>("RestartArgs")
                              .field("cpu", &Sizes::cpu, json::to_u32)
                              .field("memory_gib", &Sizes::memory_gib, json::to_u32);
const auto SETTINGS = json::Record<Settings>("Settings").defaulted(
    "colima_binary_path", &Settings::colima_binary_path,
    [](const Json& v) { return json::to_optional(v, json::to_string); });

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

[[noreturn]] void broken(const char* what) {
  __builtin_printf("broken invariant: %s\n", what);
  std::abort();
}

bool valid_utf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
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
    case Kind::StartArgs: return go([](const Json& v) { return START_ARGS.decode(v); });
    case Kind::RestartArgs: return go([](const Json& v) { return RESTART_ARGS.decode(v); });
    case Kind::Settings: return go([](const Json& v) { return SETTINGS.decode(v); });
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

void decode_document(std::uint8_t which, std::string_view text) {
  switch (which % 3) {
    case 0: (void)SETTINGS.decode_text(text); break;
    case 1: (void)START_ARGS.decode_text(text); break;
    default: (void)RESTART_ARGS.decode_text(text); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 0x80)
    decode_document(data[0] & 0x7f, text);
  else
    decode_call(COMMANDS[data[0] % COMMANDS.size()], text);
  return 0;
}
