/*
 * Reads a Colima profile's sizes from ~/.colima/<profile>/colima.yaml. read_config checks the
 * profile name, builds the path, returns defaults when the file cannot be stat'ed, checks UTF-8,
 * then hands the text to decode_colima_yaml. That decoder first counts documents with an event
 * handler that ignores everything, then loads the text with yaml-cpp and walks the top mapping for
 * cpu, memory and disk. Each value goes through size_value, which resolves plain scalars the way
 * the YAML core schema would before converting them to u32. Errors are plain texts worded like the
 * reader's own messages.
 */
#include "colima/config.hpp"

#include "paths.hpp"
#include "text/utf8.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <sstream>

#include <charconv>
#include <cmath>
#include <limits>
#include <regex>
#include <sys/stat.h>

namespace vindle::colima {

using json::Json;

// Only numbers go into the text, so nothing needs escaping.
std::string config_to_json(const ColimaConfig& c) {
  return "{\"cpu\":" + std::to_string(c.cpu) + ",\"memory_gib\":" + std::to_string(c.memory_gib) +
         ",\"disk_gib\":" + std::to_string(c.disk_gib) + "}";
}

// The profile becomes one path component under ~/.colima. Rejecting "/", "." and ".." keeps the
// joined path exactly one directory below it, and a NUL would cut the path short at c_str.
bool is_plain_profile(std::string_view p) {
  return !p.empty() && p != "." && p != ".." && p.find('/') == std::string_view::npos &&
         p.find('\0') == std::string_view::npos;
}

namespace {
constexpr std::string_view kExpected = "u32";  // the reader's name for an unsigned 32-bit number

// Empty input gives false, so a lone sign such as "+" yields no digits and is not read as an
// integer.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Texts of 400 characters or more are never floats and stay strings. Forms such as "1.", ".5",
// "-2e3", ".inf", "-.Inf" and ".nan" match, but "nan" or "inf" without the dot do not.
bool is_core_float(const std::string& s) {
  static const std::regex number(R"([-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?)");
  static const std::regex special(R"([-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
  return s.size() < 400 && (std::regex_match(s, number) || std::regex_match(s, special));
}

// A plain scalar as the YAML 1.2 core schema reads it: boolean, integer, float or string.
Json resolve_plain(const std::string& s) {
  // Only these three spellings of each word are booleans; "yes", "on" and "tRue" stay strings.
  if (s == "true" || s == "True" || s == "TRUE") return Json(true);
  if (s == "false" || s == "False" || s == "FALSE") return Json(false);
  std::string_view v(s);
  int base = 10;
  bool negative = false;
  std::string_view digits;
  // Only the lower-case "0x" and "0o" prefixes count, and only with at least one digit after them.
  // "0X1F" or a bare "0x" fall to the decimal test below and, holding non-digits, are not
  // integers.
  if (v.size() > 2 && v.starts_with("0x") && all_of(v.substr(2), is_hex)) {
    base = 16;
    digits = v.substr(2);
  } else if (v.size() > 2 && v.starts_with("0o") && all_of(v.substr(2), is_oct)) {
    base = 8;
    digits = v.substr(2);
  } else {
    // Only decimals take a sign: "-0x10" has a body that is not all digits, matches no float form
    // either, and ends as a string.
    std::string_view body = v;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      body.remove_prefix(1);
    }
    if (all_of(body, is_dec)) digits = body;
  }
  if (!digits.empty()) {
    std::uint64_t n = 0;
    // from_chars reports out-of-range once the value exceeds 64 bits, e.g. "18446744073709551616".
    // That case, and a negative whose magnitude is above the int64 maximum, fall through to strtod
    // and become floats.
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (ec == std::errc()) {
      // Non-negative integers are stored unsigned, negative ones signed.
      if (!negative) return Json(n);
      if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Json(-static_cast<std::int64_t>(n));
    }
    // Too large for a 64-bit integer: the reader falls back to a float.
    return Json(std::strtod(s.c_str(), nullptr));
  }
  if (is_core_float(s)) {
    // Covers any infinity form; the sign comes from the first character, so "+.inf" and ".inf" are
    // both positive.
    if (s.find("inf") != std::string::npos || s.find("Inf") != std::string::npos || s.find("INF") != std::string::npos)
      return Json(s[0] == '-' ? -INFINITY : INFINITY);
    if (s[0] == '.' && s.size() == 4 && (s == ".nan" || s == ".NaN" || s == ".NAN")) return Json(NAN);
    return Json(std::strtod(s.c_str(), nullptr));
  }
  return Json(s);
}

// A null value, as in "cpu:" with nothing after it, counts as absent, so read_config uses the
// default. Mappings and sequences are rejected by their kind. A plain scalar, or one tagged !!int,
// is resolved and handed to json::to_u32, whose error is passed on. Any other tag, including a
// quoted scalar such as a quoted 4, is rejected as a string.
json::Decoded<std::optional<std::uint32_t>> size_value(const YAML::Node& v) {
  if (v.IsNull()) return std::optional<std::uint32_t>{};
  if (v.IsMap()) return std::unexpected(json::invalid_type(Json::object(), kExpected));
  if (v.IsSequence()) return std::unexpected(json::invalid_type(Json::array(), kExpected));
  if (!v.IsScalar()) return std::unexpected(json::invalid_type(Json(nullptr), kExpected));
  const std::string& tag = v.Tag();
  // "?" is a plain scalar; "!" a quoted one, which is always a string.
  if (tag == "?" || tag == "tag:yaml.org,2002:int") {
    auto n = json::to_u32(resolve_plain(v.Scalar()));
    if (!n) return std::unexpected(n.error());
    return std::optional<std::uint32_t>(*n);
  }
  return std::unexpected(json::invalid_type(Json(v.Scalar()), kExpected));
}

// Ignores every event; only the number of documents matters.
struct DocumentCounter final : YAML::EventHandler {
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

// Walks the documents one at a time with the do-nothing handler and stops after `limit`. A parse
// error throws, and decode_colima_yaml catches it.
std::size_t count_documents(const std::string& text, std::size_t limit) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentCounter counter;
  std::size_t n = 0;
  while (n < limit && parser.HandleNextDocument(counter)) ++n;
  return n;
}

// The reader gives a null word ("~", "null") the same null node as a document without any node;
// only the latter counts as a mapping without keys. The node's mark tells them apart.
bool null_word_at(std::string_view text, int pos) {
  // A mark outside the text, such as a negative position, never names a null word.
  if (pos < 0 || static_cast<std::size_t>(pos) >= text.size()) return false;
  const std::string_view rest = text.substr(static_cast<std::size_t>(pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    // The word must end at the end of the text or at a blank or line break; e.g. "null\n" at the
    // mark counts.
    if (rest.starts_with(word) &&
        (rest.size() == word.size() || std::string_view(" \t\r\n").find(rest[word.size()]) != std::string_view::npos))
      return true;
  }
  return false;
}

std::string_view yaml_kind(const YAML::Node& n) {
  if (n.IsSequence()) return "sequence";
  if (n.IsMap()) return "map";
  return "scalar";
}
}  // namespace

// Any exception from yaml-cpp, whether thrown during the document count or the load, turns into
// its message as the error.
json::Decoded<ColimaYaml> decode_colima_yaml(std::string_view text) {
  try {
    const std::string owned(text);
    // At most two documents are looked at: some malformed texts make the reader produce empty
    // documents without end, so a load of all of them would never return.
    if (count_documents(owned, 2) > 1)
      return std::unexpected(std::string("deserializing from YAML containing more than one document is not supported"));
    ColimaYaml out;
    const YAML::Node doc = YAML::Load(owned);
    // A null document is an error only when a null word sits at its mark, as for the text "~".
    // Otherwise all three fields stay absent.
    if (doc.IsNull()) {
      if (null_word_at(owned, doc.Mark().pos))
        return std::unexpected(std::string("invalid type: unit value, expected struct ColimaYaml"));
      return out;
    }
    // Other top-level kinds are type errors. The text "5" reports the integer 5 as resolved from a
    // plain scalar, a quoted scalar reports a string, and a list reports "invalid type: sequence".
    if (!doc.IsMap()) {
      if (doc.IsScalar()) {
        Json found = doc.Tag() == "?" ? resolve_plain(doc.Scalar()) : Json(doc.Scalar());
        return std::unexpected(json::invalid_type(found, "struct ColimaYaml"));
      }
      return std::unexpected("invalid type: " + std::string(yaml_kind(doc)) + ", expected struct ColimaYaml");
    }
    // Each known key may appear once; a second occurrence is an error rather than overriding the
    // first.
    bool seen_cpu = false, seen_memory = false, seen_disk = false;
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      // Copies: the iterator hands out a temporary pair.
      const YAML::Node key = it->first;
      const YAML::Node value = it->second;
      // Keys that are not scalars are skipped, as is any key other than the three.
      if (!key.IsScalar()) continue;
      const std::string& k = key.Scalar();
      std::optional<std::uint32_t>* slot = nullptr;
      bool* seen = nullptr;
      if (k == "cpu") slot = &out.cpu, seen = &seen_cpu;
      else if (k == "memory") slot = &out.memory, seen = &seen_memory;
      else if (k == "disk") slot = &out.disk, seen = &seen_disk;
      else continue;
      // Keys are handled in document order, so the first problem found, a duplicate or a bad
      // value, is the one reported.
      if (*seen) return std::unexpected(json::duplicate_field(k));
      *seen = true;
      auto v = size_value(value);
      // The key prefixes the error, e.g. "memory: " followed by the conversion's text.
      if (!v) return std::unexpected(k + ": " + v.error());
      *slot = *v;
    }
    return out;
  } catch (const std::exception& e) { return std::unexpected(std::string(e.what())); }
}

// Example: a file holding only "cpu: 4" gives cpu 4, memory 2 and disk 60.
Result<ColimaConfig> read_config(std::string_view profile) {
  if (!is_plain_profile(profile)) return fail(AppError::InvalidPath{std::string(profile)});
  auto home = home_dir();
  if (!home) return fail(AppError::NoHomeDir{});
  std::filesystem::path path = *home / ".colima" / std::string(profile) / "colima.yaml";
  struct stat st {};
  // Any stat failure, not only a missing file, yields the defaults without an error.
  if (::stat(path.c_str(), &st) != 0) return ColimaConfig{};
  auto bytes = read_whole_file(path);
  if (!bytes) return fail(AppError::Colima{"read " + display_path(path) + ": " + bytes.error()});
  // Invalid UTF-8 is refused before yaml-cpp ever sees the text.
  if (!text::valid_utf8(*bytes))
    return fail(AppError::Colima{"read " + display_path(path) + ": stream did not contain valid UTF-8"});
  auto yaml = decode_colima_yaml(*bytes);
  if (!yaml) return fail(AppError::Colima{"parse " + display_path(path) + ": " + yaml.error()});
  // The YAML key memory fills memory_gib, and disk fills disk_gib.
  return ColimaConfig{yaml->cpu.value_or(2), yaml->memory.value_or(2), yaml->disk.value_or(60)};
}

}  // namespace vindle::colima
