/*
 * Pins the exact behaviour of the colima decoders for start and restart arguments, the settings
 * file and value, and colima.yaml. It covers accepted values, error texts in the reader's wording,
 * and which error wins when several apply. It also checks command argument lists, the settings
 * layout and profile name rules. Each table runs its cases under SCOPED_TRACE so a failure names
 * its case.
 */
#include "colima/commands.hpp"
#include "colima/config.hpp"
#include "colima/settings.hpp"

#include <gtest/gtest.h>

namespace vindle::colima {
namespace {

using json::Json;
using std::nullopt;
using std::string;

// "ok:" followed by the decoded value, or the error text.
template <class T, class F>
string outcome(const json::Decoded<T>& r, F show) {
  // A value goes through show after the ok: prefix and an error comes back bare, so each case
  // compares one string.
  return r ? "ok:" + show(*r) : r.error();
}

TEST(StartArgsDecoding, ObjectArrayAndTheReadersTexts) {
  auto show = [](const StartArgs& a) {
    return std::to_string(a.cpu) + "," + std::to_string(a.memory_gib) + "," + std::to_string(a.disk_gib);
  };
  struct Case {
    const char* name;
    const char* args;
    string expected;
  };
  // Arrays are read by position, and each element is checked before the length, which is why
  // [4,true] reports the boolean rather than a short array. Numbers must be whole and fit u32:
  // 4294967295 passes, while 4294967296 and -1 fail as values and 2.0 fails as a type. In an
  // object a bad value stops the walk at once; otherwise the first missing field in declaration
  // order is named, so {"disk_gib":1} reports cpu.
  const Case cases[] = {
      {"object", R"({"cpu":4,"memory_gib":8,"disk_gib":100})", "ok:4,8,100"},
      {"extra key ignored", R"({"cpu":4,"memory_gib":8,"disk_gib":100,"x":"y"})", "ok:4,8,100"},
      {"array", "[4,8,100]", "ok:4,8,100"},
      {"largest values", "[4294967295,0,4294967295]", "ok:4294967295,0,4294967295"},
      {"array too short", "[4,8]", "invalid length 2, expected struct StartArgs with 3 elements"},
      {"array too long", "[4,8,100,1]", "invalid length 4, expected fewer elements in array"},
      {"bad element before length", "[4,true]", "invalid type: boolean `true`, expected u32"},
      {"negative", R"({"cpu":-1,"memory_gib":8,"disk_gib":100})", "invalid value: integer `-1`, expected u32"},
      {"too large", R"({"cpu":4294967296,"memory_gib":8,"disk_gib":100})",
       "invalid value: integer `4294967296`, expected u32"},
      {"fraction", R"({"cpu":2.5,"memory_gib":8,"disk_gib":100})", "invalid type: floating point `2.5`, expected u32"},
      {"whole float", R"({"cpu":2.0,"memory_gib":8,"disk_gib":100})",
       "invalid type: floating point `2.0`, expected u32"},
      {"string", R"({"cpu":"4","memory_gib":8,"disk_gib":100})", "invalid type: string \"4\", expected u32"},
      {"null value", R"({"cpu":null,"memory_gib":8,"disk_gib":100})", "invalid type: null, expected u32"},
      {"missing disk", R"({"cpu":4,"memory_gib":8})", "missing field `disk_gib`"},
      {"missing keys in field order", R"({"disk_gib":1})", "missing field `cpu`"},
      {"bad value before missing key", R"({"memory_gib":"x"})", "invalid type: string \"x\", expected u32"},
      {"neither object nor array", "\"4,8,100\"", "invalid type: string \"4,8,100\", expected struct StartArgs"},
      {"number", "4", "invalid type: integer `4`, expected struct StartArgs"},
      {"null", "null", "invalid type: null, expected struct StartArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Json::parse builds the value beforehand, so only the decoder's own texts can appear here.
    EXPECT_EQ(outcome(decode_start_args(Json::parse(c.args)), show), c.expected);
  }
}

TEST(RestartArgsDecoding, TwoSizesOnly) {
  auto show = [](const RestartArgs& a) { return std::to_string(a.cpu) + "," + std::to_string(a.memory_gib); };
  struct Case {
    const char* name;
    const char* args;
    string expected;
  };
  // RestartArgs has only cpu and memory_gib: in an object, disk_gib is an unknown key and is
  // ignored, but a third array element makes the array too long.
  const Case cases[] = {
      {"object with disk ignored", R"({"cpu":2,"memory_gib":4,"disk_gib":100})", "ok:2,4"},
      {"array", "[2,4]", "ok:2,4"},
      {"array of three", "[2,4,6]", "invalid length 3, expected fewer elements in array"},
      {"array of one", "[2]", "invalid length 1, expected struct RestartArgs with 2 elements"},
      {"empty array", "[]", "invalid length 0, expected struct RestartArgs with 2 elements"},
      {"missing memory", R"({"cpu":2})", "missing field `memory_gib`"},
      {"boolean", "true", "invalid type: boolean `true`, expected struct RestartArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decode_restart_args(Json::parse(c.args)), show), c.expected);
  }
}

TEST(CommandLines, ExactArgumentLists) {
  using V = std::vector<string>;
  // Numbers print in plain decimal, including the u32 maximum and zero. Each command names the
  // default profile, and delete puts --force before --profile.
  EXPECT_EQ(start_command({4, 8, 100}),
            (V{"start", "--profile", "default", "--cpu", "4", "--memory", "8", "--disk", "100"}));
  EXPECT_EQ(restart_command({4294967295u, 0}),
            (V{"restart", "--profile", "default", "--cpu", "4294967295", "--memory", "0"}));
  EXPECT_EQ(stop_command(), (V{"stop", "--profile", "default"}));
  EXPECT_EQ(delete_command(), (V{"delete", "--force", "--profile", "default"}));
}

// Shows the path in quotes, or the bare word null when absent, so an empty path and no path print
// differently.
auto show_settings = [](const Settings& s) {
  return s.colima_binary_path ? "\"" + *s.colima_binary_path + "\"" : string("null");
};

TEST(SettingsFileDecoding, ObjectArrayDuplicatesAndJunk) {
  struct Case {
    const char* name;
    string text;
    string expected;  // "ok:..." or a text the error must contain
  };
  // The array form reads the single field by position. Duplicates count only for the record's own
  // field at top level, even when both values are null. Repeated unknown keys pass, and so do
  // duplicates nested inside another member. Deep nesting inside another member fails during
  // parsing; as the array element it parses but is refused for its type.
  const Case cases[] = {
      {"path", R"({"colima_binary_path": "/opt/colima"})", "ok:\"/opt/colima\""},
      {"null", R"({"colima_binary_path": null})", "ok:null"},
      {"empty object", "{}", "ok:null"},
      {"empty array", "[]", "ok:null"},
      {"one-element array", R"(["/x"])", "ok:\"/x\""},
      {"array of null", "[null]", "ok:null"},
      {"other members ignored, even repeated", R"({"a":1,"a":{"b":[1,2]},"colima_binary_path":"/y"})", "ok:\"/y\""},
      {"white space around", " \n\t{}\n ", "ok:null"},
      {"duplicate member", R"({"colima_binary_path":"/a","colima_binary_path":"/b"})",
       "duplicate field `colima_binary_path`"},
      {"duplicate of null", R"({"colima_binary_path":null,"colima_binary_path":null})",
       "duplicate field `colima_binary_path`"},
      {"nested duplicate is another member's business", R"({"x":{"colima_binary_path":1,"colima_binary_path":2}})",
       "ok:null"},
      {"number member", R"({"colima_binary_path": 5})", "invalid type: integer `5`, expected a string"},
      {"object member", R"({"colima_binary_path": {}})", "invalid type: map, expected a string"},
      {"two-element array", R"(["/a","/b"])", "invalid length 2, expected fewer elements in array"},
      {"bad element before long length", "[5,null]", "invalid type: integer `5`, expected a string"},
      {"string document", R"("x")", "invalid type: string \"x\", expected struct Settings"},
      {"number document", "3", "expected struct Settings"},
      {"empty", "", "parse error"},
      {"trailing junk", "{} x", "parse error"},
      {"binary", string("\x00\xff\xfe{", 4), "parse error"},
      {"invalid UTF-8 in a string", "{\"colima_binary_path\":\"\xff\"}", "parse error"},
      {"deep nesting in another member", "{\"x\":" + string(100000, '[') + string(100000, ']') + "}",
       "recursion limit exceeded"},
      {"deep nesting as the element", string(100000, '[') + string(100000, ']'), "expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This decoder also parses the text, so parse errors and duplicate keys surface here; cases
    // not starting with ok: need only contain the expected text.
    auto got = outcome(decode_settings_text(c.text), show_settings);
    if (c.expected.starts_with("ok:")) EXPECT_EQ(got, c.expected);
    else EXPECT_NE(got.find(c.expected), string::npos) << got;
  }
}

TEST(SettingsValueDecoding, CommandArgument) {
  struct Case {
    const char* name;
    const char* value;
    string expected;
  };
  // A parsed value has no repeated keys, so only the object, array and type rules apply; an absent
  // member or empty array gives null.
  const Case cases[] = {
      {"object", R"({"colima_binary_path":"/p"})", "ok:\"/p\""},
      {"absent member", R"({"other":1})", "ok:null"},
      {"array", R"(["/p"])", "ok:\"/p\""},
      {"empty array", "[]", "ok:null"},
      {"number member", R"({"colima_binary_path":7})", "invalid type: integer `7`, expected a string"},
      {"long array", "[null,null]", "invalid length 2, expected fewer elements in array"},
      {"bad element before long length", "[5,null]", "invalid type: integer `5`, expected a string"},
      {"string", "\"/p\"", "invalid type: string \"/p\", expected struct Settings"},
      {"null", "null", "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(decode_settings_value(Json::parse(c.value)), show_settings), c.expected);
  }
}

TEST(SettingsEncoding, TwoBlankLayoutWithoutFinalNewline) {
  EXPECT_EQ(encode_settings({nullopt}), "{\n  \"colima_binary_path\": null\n}");
  EXPECT_EQ(encode_settings({"/opt/bin/colima"}), "{\n  \"colima_binary_path\": \"/opt/bin/colima\"\n}");
  EXPECT_EQ(encode_settings({"a\"b\\c\n\x01/é"}), "{\n  \"colima_binary_path\": \"a\\\"b\\\\c\\n\\u0001/é\"\n}");
  EXPECT_EQ(settings_to_json({nullopt}), R"({"colima_binary_path":null})");
  // What is written reads back the same.
  for (const Settings& s : {Settings{nullopt}, Settings{"/x y/\"q\""}, Settings{""}})
    EXPECT_EQ(decode_settings_text(encode_settings(s)), s);
}

TEST(ColimaYamlDecoding, SizesNullsAndTheReadersTexts) {
  auto show = [](const ColimaYaml& y) {
    auto v = [](std::optional<std::uint32_t> n) { return n ? std::to_string(*n) : string("-"); };
    return v(y.cpu) + "," + v(y.memory) + "," + v(y.disk);
  };
  struct Case {
    const char* name;
    string text;
    string expected;  // "ok:..." or a text the error must contain
  };
  // Absent, empty, ~, null, Null and NULL all leave a size unset, but a quoted 'null' is text and
  // is refused. A repeated cpu is an error, repeated unknown keys are not, aliases are resolved,
  // and only a key equal to cpu after unquoting matches. An empty document or a bare --- marker
  // decodes to all unset, but a null word as the whole document is refused as a unit value. A
  // second document is an error.
  const Case cases[] = {
      {"empty", "", "ok:-,-,-"},
      {"comments only", "# nothing\n# here\n", "ok:-,-,-"},
      {"only cpu", "cpu: 4\n", "ok:4,-,-"},
      {"all three and others skipped",
       "cpu: 2\nmemory: 8\ndisk: 100\nruntime: docker\nvmType: vz\n"
       "kubernetes:\n  enabled: false\n  version: v1\nmounts: []\n",
       "ok:2,8,100"},
      {"memory null forms", "cpu: 1\nmemory: ~\ndisk:\n", "ok:1,-,-"},
      {"Null and NULL", "cpu: Null\nmemory: NULL\ndisk: null\n", "ok:-,-,-"},
      {"largest", "cpu: 4294967295\n", "ok:4294967295,-,-"},
      {"one more", "cpu: 4294967296\n", "invalid value: integer `4294967296`, expected u32"},
      {"negative", "disk: -1\n", "invalid value: integer `-1`, expected u32"},
      {"fraction", "memory: 2.5\n", "invalid type: floating point `2.5`, expected u32"},
      {"quoted number", "memory: \"4\"\n", "invalid type: string \"4\", expected u32"},
      {"single-quoted null is text", "memory: 'null'\n", "invalid type: string \"null\", expected u32"},
      {"text", "cpu: four\n", "invalid type: string \"four\", expected u32"},
      {"boolean", "cpu: true\n", "invalid type: boolean `true`, expected u32"},
      {"sequence value", "cpu: [1]\n", "invalid type: sequence, expected u32"},
      {"duplicate cpu", "cpu: 1\ncpu: 2\n", "duplicate field `cpu`"},
      {"duplicate unknown key is fine", "x: 1\nx: 2\ndisk: 9\n", "ok:-,-,9"},
      {"alias followed", "base: &n 6\ncpu: *n\n", "ok:6,-,-"},
      {"sequence document", "- 1\n- 2\n", "struct ColimaYaml"},
      {"scalar document", "hello\n", "invalid type: string \"hello\", expected struct ColimaYaml"},
      {"empty plain scalar document", "---\n", "ok:-,-,-"},
      {"empty document ended", "--- \n...\n", "ok:-,-,-"},
      {"null word document", "~\n", "invalid type: unit value, expected struct ColimaYaml"},
      {"null word after a comment", "# x\nnull # y\n", "invalid type: unit value, expected struct ColimaYaml"},
      {"null word after the marker", "--- NULL\n", "invalid type: unit value, expected struct ColimaYaml"},
      {"a word that only begins like null", "nullish\n",
       "invalid type: string \"nullish\", expected struct ColimaYaml"},
      {"two documents", "cpu: 1\n---\ncpu: 2\n", "more than one document"},
      {"text the reader turns into endless documents",
       ",\xb9"
       "9\x19.;9",
       "more than one document"},
      {"syntax error", "cpu: [1\n", "error"},
      {"keys compared exactly", "CPU: 9\ncpus: 8\n\"cpu\": 3\n", "ok:3,-,-"},
      {"deep nesting", "x: " + string(100000, '['), "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // decode_colima_yaml reads the text itself, so syntax and document-count errors come from it
    // as well.
    auto got = outcome(decode_colima_yaml(c.text), show);
    if (c.expected.starts_with("ok:")) EXPECT_EQ(got, c.expected);
    else EXPECT_NE(got.find(c.expected), string::npos) << got;
  }
}

TEST(ProfileNames, PlainOnly) {
  // Names containing dots are plain unless they are exactly . or ..; a single space is accepted
  // too.
  for (const char* p : {"default", "work", "a.b", "..x", " "}) EXPECT_TRUE(is_plain_profile(p)) << p;
  // The last view is built with length 3, so its NUL byte is kept and must make the name refused.
  for (std::string_view p : {std::string_view(""), std::string_view("."), std::string_view(".."),
                             std::string_view("a/b"), std::string_view("/"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(is_plain_profile(p));
}

// A default-constructed config serialises as cpu 2, memory_gib 2 and disk_gib 60, with members in
// exactly this order.
TEST(ConfigJson, MembersInOrder) { EXPECT_EQ(config_to_json({}), R"({"cpu":2,"memory_gib":2,"disk_gib":60})"); }

}  // namespace
}  // namespace vindle::colima
