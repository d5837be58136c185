#pragma once
// A second, independent walk of the reader's rules for records (structs with named fields, read
// from an object or an array), described field by field. The product decodes its few records by
// hand; tests and fuzzers hold those decoders against this one, so that two walks written apart
// must agree on every input.

#include "json/decode.hpp"

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vindle::json {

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

// The walk over a record. `members` null: visit `v`'s own keys (sorted).
inline std::optional<std::string> decode_record(std::string_view record, std::span<const FieldInfo> fields,
                                                const Json& v, const std::vector<Member>* members, FieldSetter set,
                                                const void* ctx, void* out) {
  if (v.is_object()) {
    // Records have a handful of fields; a small stack buffer keeps the common path allocation-free.
    char small[16] = {};
    std::vector<char> large(fields.size() > sizeof small ? fields.size() : 0, 0);
    char* seen = large.empty() ? small : large.data();
    auto visit = [&](std::string_view key, const Json* value) -> std::optional<std::string> {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i]) return duplicate_field(key);
        seen[i] = 1;
        return set(ctx, i, *value, out);
      }
      return std::nullopt;  // not a field of the record: ignored with its value
    };
    if (members) {
      for (const Member& m : *members)
        if (auto e = visit(m.key, m.value)) return e;
    } else {
      for (auto it = v.begin(); it != v.end(); ++it)
        if (auto e = visit(it.key(), &*it)) return e;
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (!seen[i] && !fields[i].defaulted) return missing_field(fields[i].name);
    return std::nullopt;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= n) {
        if (fields[i].defaulted) continue;
        return invalid_length(i, "struct " + std::string(record) + " with " + std::to_string(fields.size()) +
                                     (fields.size() == 1 ? " element" : " elements"));
      }
      if (auto e = set(ctx, i, v[i], out)) return e;
    }
    if (n > fields.size()) return invalid_length(n, "fewer elements in array");
    return std::nullopt;
  }
  return invalid_type(v, "struct " + std::string(record));
}

// Parses a whole text (white space around the value only) and lists the top-level object's members
// in document order into `members` (pointing into `v`); a repeated key keeps its first value.
inline std::optional<std::string> parse_members(std::string_view text, Json& v, std::vector<Member>& members) {
  // Keys of the top-level object arrive at depth 1; a repeated one is dropped so that the object
  // keeps the first value, which is the one the walk reads before it meets the repeat.
  std::vector<std::string> keys;
  std::vector<char> repeated;
  std::unordered_set<std::string> distinct;
  Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth != 1 || event != Json::parse_event_t::key) return true;
    const auto& key = parsed.get_ref<const std::string&>();
    bool again = !distinct.insert(key).second;
    keys.push_back(key);
    repeated.push_back(again);
    return !again;
  };
  try {
    v = Json::parse(text, note_keys);
  } catch (const Json::exception& e) { return reader_text(e.what()); }
  members.clear();
  if (v.is_object()) {
    members.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const Json* value = repeated[i] ? nullptr : &v.at(keys[i]);
      members.push_back({std::move(keys[i]), value});
    }
  }
  return std::nullopt;
}

}  // namespace detail

// A record described once, field by field:
//
//   const auto START_ARGS = json::Record<StartArgs>("StartArgs")
//       .field("cpu", &StartArgs::cpu, json::to_u32)
//       .field("memory_gib", &StartArgs::memory_gib, json::to_u32)
//       .field("disk_gib", &StartArgs::disk_gib, json::to_u32);
//   EXPECT_EQ(colima::decode_start_args(v), START_ARGS.decode(v));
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
    if (auto e = detail::decode_record(name_, fields_, v, members, set, this, &out))
      return std::unexpected(std::move(*e));
    return out;
  }

  std::string_view name_;
  std::vector<FieldInfo> fields_;
  std::vector<Setter> setters_;
};

}  // namespace vindle::json
