/*
 * Checks the JSON decoders, the cleanup of parser error text and the two string-quoting forms
 * against exact output strings. Each `Decoder` turns input text into one string: "ok " plus a
 * rendering of the decoded value, or the decoder's error text unchanged. `CASES` pairs a decoder
 * with an input and the expected string, and `ReaderTexts` runs every row. Decoders built with
 * `value` parse the text first, so they see a `Json` value. `SIZES_TEXT` and `SETTING_TEXT` hand
 * the raw text to `decode_text`, which is the only way a case can observe document order or a
 * repeated key.
 */
#include "json/decode.hpp"
#include "json/quote.hpp"
#include "support/json_record.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace vindle::json {
namespace {

// Three `u32` fields. The order they are registered in `SIZES` decides which missing field is
// reported first and which array element fills which field.
struct Sizes {
  std::uint32_t cpu = 0;
  std::uint32_t memory_gib = 0;
  std::uint32_t disk_gib = 0;
};

// The field is defaulted in `PATH_SETTING`, so an absent member or a `null` leaves it empty, and
// `show_path` prints that as "none".
struct PathSetting {
  std::optional<std::string> colima_binary_path;
};

// "StartArgs" is the name that appears in this record's errors, as in "expected struct StartArgs
// with 3 elements". An array must supply exactly the three fields, in registration order.
const auto SIZES = Record<Sizes>("StartArgs")
                       .field("cpu", &Sizes::cpu, to_u32)
                       .field("memory_gib", &Sizes::memory_gib, to_u32)
                       .field("disk_gib", &Sizes::disk_gib, to_u32);

// The defaulted field lets `{}` and `[]` decode successfully. A one-element array fills the field,
// and a longer array is refused as too long.
const auto PATH_SETTING = Record<PathSetting>("Settings")
                              .defaulted("colima_binary_path", &PathSetting::colima_binary_path,
                                         [](const Json& v) { return to_optional(v, to_string); });

// Every decoder under test gives "ok <value>" or its error text.
template <class T, class Show>
std::string outcome(const Decoded<T>& r, Show show) {
  // `show` may return a `const char*` (as in `BOOL`) or a `std::string`. Wrapping its result in
  // `std::string` makes the `+` concatenation work for both.
  return r ? "ok " + std::string(show(*r)) : r.error();
}
// Fields are joined with commas in declaration order, so cpu 4, memory 8 and disk 100 print as
// "4,8,100".
std::string show_sizes(const Sizes& s) {
  return std::to_string(s.cpu) + "," + std::to_string(s.memory_gib) + "," + std::to_string(s.disk_gib);
}
std::string show_path(const PathSetting& s) { return s.colima_binary_path ? *s.colima_binary_path : "none"; }

using Decoder = std::function<std::string(const std::string& json_text)>;

// The text is parsed before `f` runs. A decoder built here therefore never sees duplicate members
// or their order in the document.
Decoder value(std::function<std::string(const Json&)> f) {
  return [f](const std::string& text) { return f(Json::parse(text)); };
}
template <class F>
Decoder number(F decode) {
  // The generic lambda accepts whichever integer type `decode` yields and prints it with
  // `std::to_string`.
  return value([decode](const Json& v) { return outcome(decode(v), [](auto n) { return std::to_string(n); }); });
}

const Decoder STRING =
    value([](const Json& v) { return outcome(to_string(v), [](const std::string& s) { return s; }); });
const Decoder BOOL =
    value([](const Json& v) { return outcome(to_bool(v), [](bool b) { return b ? "true" : "false"; }); });
// These three share the integer rules the range cases pin down. An integer of the wrong kind is an
// "invalid value", and a float, string or null is an "invalid type".
const Decoder U16 = number(to_u16);
const Decoder U32 = number(to_u32);
const Decoder I64 = number(to_i64);
// `to_optional` maps `null` to an empty value and passes anything else to `to_i64`. A boolean
// therefore still fails with "expected i64".
const Decoder OPT_I64 = value([](const Json& v) {
  return outcome(to_optional(v, to_i64),
                 [](const std::optional<std::int64_t>& n) { return n ? std::to_string(*n) : "none"; });
});
// Decodes from an already parsed value. In the cases, present members are checked before a missing
// field is reported, and in sorted key order.
const Decoder SIZES_VALUE = value([](const Json& v) { return outcome(SIZES.decode(v), show_sizes); });
// Decodes from the raw text, so members are checked in document order: `{"disk_gib":"x","cpu":-1}`
// fails on "x" here but on -1 through `SIZES_VALUE`.
const Decoder SIZES_TEXT = [](const std::string& text) { return outcome(SIZES.decode_text(text), show_sizes); };
const Decoder SETTING_VALUE = value([](const Json& v) { return outcome(PATH_SETTING.decode(v), show_path); });
const Decoder SETTING_TEXT = [](const std::string& text) { return outcome(PATH_SETTING.decode_text(text), show_path); };

// A command's keys the way a row decodes them: `id` required, `timeoutSeconds` optional.
const Decoder STOP_ARGS = value([](const Json& v) {
  // The command name given here is repeated in every error, along with the key that failed.
  Args a(v, "stop_container");
  // A missing key and an argument value that is not an object both give the same "missing required
  // key" text.
  auto id = a.required("id", to_string);
  // Returning at once means a bad `id` is reported even when `timeoutSeconds` is also bad. Keys
  // are checked in the order the handler asks for them.
  if (!id) return id.error();
  // An absent key and `null` both give an empty optional. `**t` first unwraps the decode result
  // and then that optional.
  auto t = a.optional("timeoutSeconds", to_i64);
  if (!t) return t.error();
  // For `{"id":"c1","timeoutSeconds":5}` this gives "ok c1,5"; without the timeout it gives "ok
  // c1,none".
  return "ok " + *id + "," + (*t ? std::to_string(**t) : "none");
});

// `decoder` points at one of the shared `Decoder` constants above. `expected` is the whole output
// string, including the "ok " prefix.
struct Case {
  const char* name;
  const Decoder* decoder;
  const char* input;
  const char* expected;
};

// Numbers are shown the way the reader shows them. An integer past the u64 range or below the i64
// range arrives as a float, so 18446744073709551616 prints as `18446744073709552000.0`. Floats
// print with their shortest digits and no exponent, and whole floats keep ".0": "1e2" shows as
// `100.0`.
const Case CASES[] = {
    // The found value in the reader's words.
    {"string ok", &STRING, R"("abc")", "ok abc"},
    {"null", &STRING, "null", "invalid type: null, expected a string"},
    {"boolean", &STRING, "true", "invalid type: boolean `true`, expected a string"},
    {"integer", &STRING, "5", "invalid type: integer `5`, expected a string"},
    {"negative integer", &STRING, "-1", "invalid type: integer `-1`, expected a string"},
    {"whole float keeps .0", &STRING, "2.0", "invalid type: floating point `2.0`, expected a string"},
    {"sequence", &STRING, "[1]", "invalid type: sequence, expected a string"},
    {"map", &STRING, R"({"a":1})", "invalid type: map, expected a string"},
    {"string found", &BOOL, R"("true")", R"(invalid type: string "true", expected a boolean)"},
    {"bool ok", &BOOL, "false", "ok false"},
    {"string escapes", &BOOL, R"("a\"b\\c\nd\te\r")", R"(invalid type: string "a\"b\\c\nd\te\r", expected a boolean)"},
    {"control characters", &BOOL, R"("\u0000\u0001\u001f\u007f\u0085")",
     R"(invalid type: string "\0\u{1}\u{1f}\u{7f}\u{85}", expected a boolean)"},
    {"non-ASCII as is", &BOOL, R"("é—\u00e9\ud83d\ude00")", "invalid type: string \"é—é😀\", expected a boolean"},
    // Floats: shortest digits, never an exponent, ".0" for whole values.
    {"fraction", &U32, "2.5", "invalid type: floating point `2.5`, expected u32"},
    {"whole float", &U32, "4.0", "invalid type: floating point `4.0`, expected u32"},
    {"exponent", &U32, "1e2", "invalid type: floating point `100.0`, expected u32"},
    {"large exponent", &U32, "1e21", "invalid type: floating point `1000000000000000000000.0`, expected u32"},
    {"small", &U32, "1.5e-7", "invalid type: floating point `0.00000015`, expected u32"},
    {"negative zero float", &U32, "-0.0", "invalid type: floating point `-0.0`, expected u32"},
    {"shortest digits", &U32, "0.30000000000000004",
     "invalid type: floating point `0.30000000000000004`, expected u32"},
    {"beyond u64 is a float", &U32, "18446744073709551616",
     "invalid type: floating point `18446744073709552000.0`, expected u32"},
    {"below i64 is a float", &I64, "-9223372036854775809",
     "invalid type: floating point `-9223372036854776000.0`, expected i64"},
    // Ranges.
    {"u32 max", &U32, "4294967295", "ok 4294967295"},
    {"u32 over", &U32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
    {"u32 negative", &U32, "-1", "invalid value: integer `-1`, expected u32"},
    {"u32 string", &U32, R"("4")", R"(invalid type: string "4", expected u32)"},
    {"u16 max", &U16, "65535", "ok 65535"},
    {"u16 over", &U16, "65536", "invalid value: integer `65536`, expected u16"},
    {"u64 max is past i64", &I64, "18446744073709551615",
     "invalid value: integer `18446744073709551615`, expected i64"},
    {"u16 negative", &U16, "-5", "invalid value: integer `-5`, expected u16"},
    {"i64 min", &I64, "-9223372036854775808", "ok -9223372036854775808"},
    {"i64 over", &I64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
    {"i64 null", &I64, "null", "invalid type: null, expected i64"},
    {"optional null", &OPT_I64, "null", "ok none"},
    {"optional value", &OPT_I64, "-3", "ok -3"},
    {"optional wrong", &OPT_I64, "true", "invalid type: boolean `true`, expected i64"},
    // Command keys.
    {"args ok", &STOP_ARGS, R"({"id":"c1","timeoutSeconds":5})", "ok c1,5"},
    {"args optional absent", &STOP_ARGS, R"({"id":"c1"})", "ok c1,none"},
    {"args optional null", &STOP_ARGS, R"({"id":"c1","timeoutSeconds":null})", "ok c1,none"},
    {"args extra keys", &STOP_ARGS, R"({"a":[],"id":"c1","z":{}})", "ok c1,none"},
    {"args missing", &STOP_ARGS, R"({"timeoutSeconds":"x"})",
     "invalid args `id` for command `stop_container`: command stop_container missing required key id"},
    {"args keys in handler order", &STOP_ARGS, R"({"id":7,"timeoutSeconds":"x"})",
     "invalid args `id` for command `stop_container`: invalid type: integer `7`, expected a string"},
    {"args optional wrong", &STOP_ARGS, R"({"id":"c1","timeoutSeconds":1.5})",
     "invalid args `timeoutSeconds` for command `stop_container`: invalid type: floating point `1.5`, expected i64"},
    {"args not an object", &STOP_ARGS, R"(["c1"])",
     "invalid args `id` for command `stop_container`: command stop_container missing required key id"},
    {"args key case", &STOP_ARGS, R"({"ID":"c1"})",
     "invalid args `id` for command `stop_container`: command stop_container missing required key id"},
    // Records from an object.
    {"record object", &SIZES_VALUE, R"({"cpu":4,"memory_gib":8,"disk_gib":100})", "ok 4,8,100"},
    {"record extra member", &SIZES_VALUE, R"({"zz":"x","cpu":4,"memory_gib":8,"disk_gib":100,"aa":null})",
     "ok 4,8,100"},
    {"record missing in field order", &SIZES_VALUE, R"({"disk_gib":1})", "missing field `cpu`"},
    {"record missing second", &SIZES_VALUE, R"({"cpu":1,"disk_gib":1})", "missing field `memory_gib`"},
    {"record bad value before missing", &SIZES_VALUE, R"({"disk_gib":-1})",
     "invalid value: integer `-1`, expected u32"},
    {"record sorted keys", &SIZES_VALUE, R"({"disk_gib":"x","cpu":-1})", "invalid value: integer `-1`, expected u32"},
    {"record fraction", &SIZES_VALUE, R"({"cpu":2.5,"memory_gib":8,"disk_gib":100})",
     "invalid type: floating point `2.5`, expected u32"},
    {"record over", &SIZES_VALUE, R"({"cpu":4294967296,"memory_gib":8,"disk_gib":100})",
     "invalid value: integer `4294967296`, expected u32"},
    // Records from an array.
    {"record array", &SIZES_VALUE, "[4,8,100]", "ok 4,8,100"},
    {"record array short", &SIZES_VALUE, "[4,8]", "invalid length 2, expected struct StartArgs with 3 elements"},
    {"record array empty", &SIZES_VALUE, "[]", "invalid length 0, expected struct StartArgs with 3 elements"},
    {"record array long", &SIZES_VALUE, "[4,8,100,1]", "invalid length 4, expected fewer elements in array"},
    {"record array long, extra unread", &SIZES_VALUE, R"([4,8,100,"x"])",
     "invalid length 4, expected fewer elements in array"},
    {"record element before length", &SIZES_VALUE, R"([4,"x"])", R"(invalid type: string "x", expected u32)"},
    {"record element before long length", &SIZES_VALUE, "[4,8,-1,1]", "invalid value: integer `-1`, expected u32"},
    // Records from another kind.
    {"record null", &SIZES_VALUE, "null", "invalid type: null, expected struct StartArgs"},
    {"record string", &SIZES_VALUE, R"("4,8,100")", R"(invalid type: string "4,8,100", expected struct StartArgs)"},
    {"record integer", &SIZES_VALUE, "5", "invalid type: integer `5`, expected struct StartArgs"},
    // A record with a defaulted field.
    {"defaulted absent", &SETTING_VALUE, "{}", "ok none"},
    {"defaulted null", &SETTING_VALUE, R"({"colima_binary_path":null})", "ok none"},
    {"defaulted value", &SETTING_VALUE, R"({"other":1,"colima_binary_path":"/opt/colima"})", "ok /opt/colima"},
    {"defaulted wrong", &SETTING_VALUE, R"({"colima_binary_path":5})", "invalid type: integer `5`, expected a string"},
    {"defaulted empty array", &SETTING_VALUE, "[]", "ok none"},
    {"defaulted one element", &SETTING_VALUE, R"(["/x"])", "ok /x"},
    {"defaulted long array", &SETTING_VALUE, R"(["/x","/y"])", "invalid length 2, expected fewer elements in array"},
    {"defaulted other kind", &SETTING_VALUE, "true", "invalid type: boolean `true`, expected struct Settings"},
    // Records from a document's text: document order, repeats, the parse.
    {"text ok", &SETTING_TEXT, " \n{\"colima_binary_path\": \"/a\"}\n ", "ok /a"},
    {"text repeated field", &SETTING_TEXT, R"({"colima_binary_path":"/a","colima_binary_path":"/b"})",
     "duplicate field `colima_binary_path`"},
    {"text repeat after a bad first value", &SETTING_TEXT, R"({"colima_binary_path":5,"colima_binary_path":"/b"})",
     "invalid type: integer `5`, expected a string"},
    {"text repeat of a bad value", &SETTING_TEXT, R"({"colima_binary_path":"/a","colima_binary_path":5})",
     "duplicate field `colima_binary_path`"},
    {"text repeated unknown member", &SETTING_TEXT, R"({"x":1,"x":2,"colima_binary_path":"/a"})", "ok /a"},
    {"text nested repeat", &SETTING_TEXT, R"({"x":{"colima_binary_path":1,"colima_binary_path":2}})", "ok none"},
    {"text document order", &SIZES_TEXT, R"({"disk_gib":"x","cpu":-1})", R"(invalid type: string "x", expected u32)"},
    {"text array", &SIZES_TEXT, "[1,2,3]", "ok 1,2,3"},
    {"text empty", &SETTING_TEXT, "",
     "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
     "'{', or a literal"},
    {"text trailing", &SETTING_TEXT, "{} x",
     "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
     "expected end of input"},
};

TEST(Decode, ReaderTexts) {
  for (const Case& c : CASES) {
    // Names the failing row, because a single loop runs every case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ((*c.decoder)(c.input), c.expected) << "input: " << c.input;
  }
}

// Only nlohmann's own tag goes: whatever else a message holds is the text the page shows.
TEST(Decode, ReaderTextWithoutTheTag) {
  struct TagCase {
    const char* name;
    const char* what;
    const char* expected;
  };
  // Only a bracketed tag at the very start, up to its first "]", is removed, together with the
  // following blank. A later "]", a tag in the middle of the text, or a tag that never closes
  // leaves the text untouched, and empty text stays empty.
  const TagCase cases[] = {
      {"parse error", "[json.exception.parse_error.101] parse error at line 1, column 1: x",
       "parse error at line 1, column 1: x"},
      {"type error", "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF",
       "invalid UTF-8 byte at index 0: 0xFF"},
      {"a later bracket stays", "[json.exception.other_error.501] a [b] c", "a [b] c"},
      {"no tag", "syntax error] here", "syntax error] here"},
      {"tag not at the start", "x [json.exception.parse_error.101] y", "x [json.exception.parse_error.101] y"},
      {"unclosed tag", "[json.exception.parse_error.101 y", "[json.exception.parse_error.101 y"},
      {"empty", "", ""},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader_text(c.what), c.expected);
  }
}

// Both quoting forms, byte by byte where they differ: the reply's JSON and the reader's own.
TEST(Quoting, JsonAndTheReadersForm) {
  // `json` is the expected output of both `quoted` and `append_quoted`; `reader` is the expected
  // output of `debug_quoted`.
  struct Case {
    const char* name;
    std::string text;
    std::string json;
    std::string reader;
  };
  const Case cases[] = {
      {"empty", "", R"("")", R"("")"},
      {"plain, non-ASCII included", "a b/é", "\"a b/é\"", "\"a b/é\""},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"line breaks and tab", "\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"backspace and form feed", "\b\f", R"("\b\f")", R"("\u{8}\u{c}")"},
      {"NUL", std::string("\0", 1), R"("\u0000")", R"("\0")"},
      {"other C0", "\x01\x1f", R"("\u0001\u001f")", R"("\u{1}\u{1f}")"},
      {"DEL", "\x7f", "\"\x7f\"", R"("\u{7f}")"},
      {"C1", "x\xc2\x85y", "\"x\xc2\x85y\"", R"("x\u{85}y")"},
      {"other two-byte characters after 0xc2", "\xc2\xa0\xc2\xbf", "\"\xc2\xa0\xc2\xbf\"", "\"\xc2\xa0\xc2\xbf\""},
      {"0xc2 at the end", "a\xc2", "\"a\xc2\"", "\"a\xc2\""},
      {"escapes between runs", "ab\ncd\"ef", R"("ab\ncd\"ef")", R"("ab\ncd\"ef")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json::quoted(c.text), c.json);
    // Starting from "[" checks that `append_quoted` adds to the existing contents instead of
    // replacing them.
    std::string appended = "[";
    append_quoted(appended, c.text);
    EXPECT_EQ(appended, "[" + c.json);
    EXPECT_EQ(debug_quoted(c.text), c.reader);
  }
}

}  // namespace
}  // namespace vindle::json
