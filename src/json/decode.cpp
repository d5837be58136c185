/*
 * Turns JSON values into typed results and builds the error texts they fail with. The to_*
 * decoders check a value's stored type and range; on a mismatch they return invalid_type or
 * invalid_value text. That text names the found value through unexpected, with floats written by
 * format_float and strings by debug_quoted. Args looks keys up in a command's argument object and
 * puts the key and command in front of any failure. reader_text removes nlohmann's exception tag
 * from parse errors.
 */
#include "json/decode.hpp"
#include "json/quote.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vindle::json {

// to_chars in scientific form gives the shortest round-trip digits, which are then laid out
// without an exponent. 2.0 gives "2e+00", digits "2", point 1, so "2.0". 1e20 gives digits "1",
// point 21, so "1" and twenty zeros then ".0". 0.001 gives "1e-03", point -2, so "0.001". NaN and
// the infinities are handled first because they have no digits.
std::string format_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, end);  // e.g. "-1.8446744073709552e+19"
  bool negative = sci.front() == '-';
  if (negative) sci.erase(0, 1);
  auto epos = sci.find('e');
  int exp = std::stoi(sci.substr(epos + 1));
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // digits = d1 d2 ... dn, value = 0.d1d2...dn * 10^(exp+1)
  int point = exp + 1;  // position of the decimal point within digits
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return negative ? "-" + out : out;
}

std::string reader_text(std::string_view what) {
  auto end = what.find("] ");
  // Only a text that starts with the tag loses it, and only up to the first "] ", so
  // "[json.exception.parse_error.101] parse error ..." keeps "parse error ...". Any other text
  // comes back whole.
  if (what.starts_with("[json.exception.") && end != std::string_view::npos) what.remove_prefix(end + 2);
  return std::string(what);
}

std::string unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    // A discarded value, and any type the switch does not return for, is named like null.
    case Json::value_t::discarded: return "null";
  }
  return "null";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + unexpected(found) + ", expected " + std::string(expected);
}
std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + unexpected(found) + ", expected " + std::string(expected);
}
std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }
std::string invalid_length(std::size_t len, std::string_view expected) {
  return "invalid length " + std::to_string(len) + ", expected " + std::string(expected);
}

Decoded<std::string> to_string(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Decoded<bool> to_bool(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
template <class T>
Decoded<T> to_integer(const Json& v, std::string_view name) {
  // nlohmann stores parsed non-negative integers as unsigned, so most values take this branch. The
  // check is against T's maximum: 70000 for u16 yields "invalid value: integer `70000`, expected
  // u16".
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(u);
  }
  // is_number_integer is also true for unsigned values, so this test must stay after the unsigned
  // one; only signed values reach it.
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    } else {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, name));
    }
    return static_cast<T>(i);
  }
  // Floats, even whole ones, are a type error, as are strings: 5.0 yields "invalid type: floating
  // point `5.0`, expected u16".
  return std::unexpected(invalid_type(v, name));
}
}  // namespace

Decoded<std::uint16_t> to_u16(const Json& v) { return to_integer<std::uint16_t>(v, "u16"); }
Decoded<std::uint32_t> to_u32(const Json& v) { return to_integer<std::uint32_t>(v, "u32"); }
Decoded<std::int64_t> to_i64(const Json& v) { return to_integer<std::int64_t>(v, "i64"); }

const Json* Args::find(std::string_view key) const {
  // Arguments that are not an object, such as null or an array, have no keys. required then
  // reports the key missing, and optional yields nullopt.
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

std::string Args::wrap(std::string_view key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + std::string(reason);
}

}  // namespace vindle::json
