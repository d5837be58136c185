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
    if (!v)
      return std::unexpected(
          wrap(key, "command " + std::string(command_) + " missing required key " + std::string(key)));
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

}  // namespace vindle::json
