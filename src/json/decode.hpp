#pragma once
// Typed decoding of JSON values (command arguments, records from files and from the engine) with
// the reader's own error texts: "invalid type: integer `5`, expected a string" and the like.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::json {

using Json = nlohmann::json;

template <class T>
using Decoded = std::expected<T, std::string>;

// How a found value is named in an error: null, boolean `true`, integer `5`, floating point `2.0`,
// string "abc", sequence, map.
std::string unexpected(const Json& found);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string invalid_length(std::size_t len, std::string_view expected);

// The reader's own words from one of its exceptions' what(): without the
// "[json.exception.parse_error.101] " tag that nlohmann puts before them.
std::string reader_text(std::string_view what);

// A float the way the reader writes it: shortest round-trip digits, never an exponent, ".0" kept.
std::string format_float(double d);

Decoded<std::string> to_string(const Json& v);
Decoded<bool> to_bool(const Json& v);
Decoded<std::uint16_t> to_u16(const Json& v);
Decoded<std::uint32_t> to_u32(const Json& v);
Decoded<std::uint64_t> to_u64(const Json& v);
Decoded<std::int64_t> to_i64(const Json& v);

// null → nullopt, anything else through `decode`.
template <class F>
auto to_optional(const Json& v, F decode) -> Decoded<std::optional<typename decltype(decode(v))::value_type>> {
  using T = typename decltype(decode(v))::value_type;
  if (v.is_null()) return std::optional<T>{};
  auto r = decode(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<T>(std::move(*r));
}

// The argument object of one command call. Keys are looked up one at a time, in the handler's order;
// an error is the whole rejection text "invalid args `{key}` for command `{command}`: {reason}".
class Args {
 public:
  Args(const Json& object, std::string_view command) : object_(object), command_(command) {}

  // A required key: absent → "command {} missing required key {}".
  template <class F>
  auto required(std::string_view key, F decode) const -> decltype(decode(std::declval<const Json&>())) {
    const Json* v = find(key);
    if (!v) return std::unexpected(wrap(key, "command " + std::string(command_) + " missing required key " +
                                                 std::string(key)));
    auto r = decode(*v);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return r;
  }

  // An optional key: absent or null → nullopt.
  template <class F>
  auto optional(std::string_view key, F decode) const
      -> Decoded<std::optional<typename decltype(decode(std::declval<const Json&>()))::value_type>> {
    using T = typename decltype(decode(std::declval<const Json&>()))::value_type;
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = decode(*v);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  const Json* find(std::string_view key) const;
  std::string wrap(std::string_view key, std::string_view reason) const;

  const Json& object_;
  std::string_view command_;
};

// --- Records: structs with named fields, read from an object or an array --------------------------

struct FieldInfo {
  std::string_view name;
  bool defaulted;  // may be absent (from an object, or past the end of an array): the member keeps its default
};

// One member of an object, in the order the reader meets it. A parsed value gives its keys sorted;
// a file's text gives them in document order with repeats (`value` null for a repeat, never read).
struct Member {
  std::string key;
  const Json* value;
};

namespace detail {
using FieldSetter = std::optional<std::string> (*)(const void* ctx, std::size_t index, const Json& value, void* out);
// The reader's walk over a record. `members` null: visit `v`'s own keys (sorted).
std::optional<std::string> decode_record(std::string_view record, std::span<const FieldInfo> fields, const Json& v,
                                         const std::vector<Member>* members, FieldSetter set, const void* ctx,
                                         void* out);
// Parses a whole text (white space around the value only) and lists the top-level object's members
// in document order into `members` (pointing into `v`); a repeated key keeps its first value.
std::optional<std::string> parse_members(std::string_view text, Json& v, std::vector<Member>& members);
}  // namespace detail

// A record decoder, described once and used for every value:
//
//   static const auto START_ARGS = json::Record<StartArgs>("StartArgs")
//       .field("cpu", &StartArgs::cpu, json::to_u32)
//       .field("memory_gib", &StartArgs::memory_gib, json::to_u32)
//       .field("disk_gib", &StartArgs::disk_gib, json::to_u32);
//   Decoded<StartArgs> a = START_ARGS.decode(value);
//
// From an object: members are visited in the reader's order (a bad value or a repeated field ends
// the walk at once, unknown members are ignored), then the first field absent in declaration order
// is "missing field `{}`". From an array: elements are the fields in declaration order, each checked
// before the length ("invalid length {}, expected struct X with N elements" / "fewer elements in
// array"). Anything else: "invalid type: {}, expected struct X".
template <class T>
class Record {
 public:
  explicit Record(std::string_view name) : name_(name) {}

  // A field that must be present.
  template <class V, class F>
  Record& field(std::string_view key, V T::*member, F decode) {
    return add(key, false, member, std::move(decode));
  }

  // A field that may be absent: it keeps the member's default. A present value (null included)
  // still goes through `decode`, so wrap it in to_optional for "null means none".
  template <class V, class F>
  Record& defaulted(std::string_view key, V T::*member, F decode) {
    return add(key, true, member, std::move(decode));
  }

  // A parsed value, such as one argument of a command.
  Decoded<T> decode(const Json& v) const { return run(v, nullptr); }

  // A whole document, such as a file's content: also "duplicate field `{}`" for a field given twice
  // and the parse error for text that is not one JSON value.
  Decoded<T> decode_text(std::string_view text) const {
    Json v;
    std::vector<Member> members;
    if (auto e = detail::parse_members(text, v, members)) return std::unexpected(std::move(*e));
    return run(v, &members);
  }

  std::string_view name() const { return name_; }

 private:
  using Setter = std::function<std::optional<std::string>(const Json&, T&)>;

  template <class V, class F>
  Record& add(std::string_view key, bool defaulted, V T::*member, F decode) {
    fields_.push_back({key, defaulted});
    setters_.push_back([member, decode = std::move(decode)](const Json& v, T& out) -> std::optional<std::string> {
      auto r = decode(v);
      if (!r) return std::move(r.error());
      out.*member = std::move(*r);
      return std::nullopt;
    });
    return *this;
  }

  Decoded<T> run(const Json& v, const std::vector<Member>* members) const {
    T out{};
    auto set = [](const void* ctx, std::size_t i, const Json& value, void* o) {
      return static_cast<const Record*>(ctx)->setters_[i](value, *static_cast<T*>(o));
    };
    if (auto e = detail::decode_record(name_, fields_, v, members, set, this, &out)) return std::unexpected(std::move(*e));
    return out;
  }

  std::string_view name_;
  std::vector<FieldInfo> fields_;
  std::vector<Setter> setters_;
};

}  // namespace vindle::json
