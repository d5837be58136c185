/*
 * Checks the pure text helpers around colima status and cleanup. They pull a value after a key out
 * of one log line, collect the first arch and runtime values from a whole status output, and write
 * status, output chunks and cleanup reports as JSON with a fixed member order. They also name a
 * raw wait status and read process ids from pgrep output. Each test compares exact results for
 * literal inputs, so any change in trimming, ordering or escaping shows as a mismatch.
 */
#include "colima/commands.hpp"
#include "colima/status.hpp"
#include "runtime/process.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace vindle::colima {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// extract_kv finds the key's first occurrence anywhere in the line, even inside a longer word, and
// takes the rest. It trims white space (Unicode blanks, tabs and CR included) and trailing quotes,
// but never a leading quote, and gives nullopt when the key is absent or nothing remains. For
// "arch: \" \"" the rest " \" \"" loses its last quote, then the blank, leaving the first quote.
TEST(ExtractKv, TrimsWhiteSpaceAndTrailingQuotes) {
  struct Case {
    const char* name;
    string line;
    string key;
    optional<string> expected;
  };
  const Case cases[] = {
      {"plain", "arch: aarch64", "arch:", "aarch64"},
      {"logrus line with closing quote", "time=\"x\" level=info msg=\"arch: x86_64\"", "arch:", "x86_64"},
      {"missing key", "runtime docker", "runtime:", nullopt},
      {"only quotes and blanks", "arch:  \"\"\" ", "arch:", nullopt},
      {"quote then blank then quote keeps the first", "arch: \" \"", "arch:", "\""},
      {"empty rest", "arch:", "arch:", nullopt},
      {"key inside a longer word", "search: wide", "arch:", "wide"},
      {"first occurrence counts", "arch: a arch: b", "arch:", "a arch: b"},
      {"unicode white space trimmed", "runtime:\u00a0\u2003docker\u3000", "runtime:", "docker"},
      {"tabs and CR", "runtime:\tcontainerd\r", "runtime:", "containerd"},
      {"inner quote kept", "arch: \"a\"b\"", "arch:", "\"a\"b"},
      {"case sensitive", "ARCH: x", "arch:", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_kv(c.line, c.key), c.expected);
  }
}

// One line can fill both keys at once. A key whose value trims to nothing stays open for a later
// line, and once a key is filled, later lines for it are ignored. Bytes are kept as they are.
TEST(ParseStatusDetails, FirstValueOfEachKeyCounts) {
  struct Case {
    const char* name;
    string text;
    StatusDetails expected;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"colima's lines",
       "msg=\"colima is running\"\nmsg=\"arch: aarch64\"\nmsg=\"runtime: docker\"\n",
       {"aarch64", "docker"}},
      {"CRLF endings", "arch: x86_64\r\nruntime: docker\r\n", {"x86_64", "docker"}},
      {"two arch lines", "arch: first\narch: second\n", {"first", nullopt}},
      {"blank value skipped for the next line", "arch: \"\"\narch: real\n", {"real", nullopt}},
      {"one line gives both", "arch: runtime: docker", {"runtime: docker", "docker"}},
      {"last line without newline", "runtime: containerd", {nullopt, "containerd"}},
      {"replacement characters kept",
       "arch: \xEF\xBF\xBD"
       "64\n",
       {"\xEF\xBF\xBD"
        "64",
        nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_status_details(c.text), c.expected);
  }
}

// Members always come in the order state, profile, arch, runtime; absent values are written as
// null and text is escaped.
TEST(StatusJson, MembersInOrderWithNulls) {
  EXPECT_EQ(status_to_json({ColimaState::not_installed, "default", nullopt, nullopt}),
            R"({"state":"not_installed","profile":"default","arch":null,"runtime":null})");
  EXPECT_EQ(status_to_json({ColimaState::running, "default", "aarch64", "docker"}),
            R"({"state":"running","profile":"default","arch":"aarch64","runtime":"docker"})");
  EXPECT_EQ(status_to_json({ColimaState::stopped, "a\"b", nullopt, nullopt}),
            R"({"state":"stopped","profile":"a\"b","arch":null,"runtime":null})");
  EXPECT_EQ(state_name(ColimaState::unknown), "unknown");
}

// raw is a wait status: the exit code sits in bits 8 to 15 (1 << 8 is exit 1), the low seven bits
// hold a signal and 0x80 marks a core dump. Where two names share a number, the expected text
// picks one. Signals past the named range get only their number. The hard-coded numbers follow
// Linux's signal numbering.
TEST(ExitDescription, NamesCodeOrSignal) {
  struct Case {
    const char* name;
    int raw;
    string text;
  };
  const Case cases[] = {
      {"exit 1", 1 << 8, "exit status: 1"},
      {"exit 0", 0, "exit status: 0"},
      {"SIGKILL", SIGKILL, "signal: 9 (SIGKILL)"},
      {"SIGSEGV with core", SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {"SIGTERM", SIGTERM, "signal: 15 (SIGTERM)"},
      {"SIGHUP, the first", SIGHUP, "signal: 1 (SIGHUP)"},
      {"SIGABRT, not SIGIOT", SIGABRT, "signal: 6 (SIGABRT)"},
      {"SIGSTKFLT", SIGSTKFLT, "signal: 16 (SIGSTKFLT)"},
      {"SIGCHLD, not SIGCLD", SIGCHLD, "signal: 17 (SIGCHLD)"},
      {"SIGIO, not SIGPOLL", SIGIO, "signal: 29 (SIGIO)"},
      {"SIGSYS, the last named", SIGSYS, "signal: 31 (SIGSYS)"},
      {"real-time signal without a name", SIGRTMIN + 2, "signal: " + std::to_string(SIGRTMIN + 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runtime::describe(runtime::ExitStatus{c.raw}), c.text);
  }
}

// Each line is trimmed and kept only if it is digits with at most one leading plus, leading zeros
// allowed, and its value fits 32 bits. Other lines, such as 4294967296 or 12a, are dropped without
// failing the call.
TEST(PgrepOutput, NumbersOnlyOnePlusAllowed) {
  EXPECT_EQ(parse_pgrep_output("4711\n"), (std::vector<std::uint32_t>{4711}));
  EXPECT_EQ(parse_pgrep_output(" 812 \r\n95\n\n"), (std::vector<std::uint32_t>{812, 95}));
  EXPECT_EQ(parse_pgrep_output("+4711\nabc\n++5\n-3\n4294967295\n4294967296\n12a\n"),
            (std::vector<std::uint32_t>{4711, 4294967295u}));
  EXPECT_EQ(parse_pgrep_output("0004711\n00000000004294967295\n99999999999999999999999\n"),
            (std::vector<std::uint32_t>{4711, 4294967295u}));
  EXPECT_TRUE(parse_pgrep_output("").empty());
}

TEST(OutputChunk, StreamThenLine) {
  EXPECT_EQ(output_chunk_json("system", "$ colima stop --profile default"),
            R"({"stream":"system","line":"$ colima stop --profile default"})");
  EXPECT_EQ(output_chunk_json("stderr", "a\"\\\r\tb"), R"({"stream":"stderr","line":"a\"\\\r\tb"})");
}

TEST(CleanupReportJson, MembersInOrder) {
  EXPECT_EQ(cleanup_report_json({{}, false}), R"({"killed_pids":[],"state_cleared":false})");
  // Pids stay in the order given, so 95 before 812 is not a sorted result.
  EXPECT_EQ(cleanup_report_json({{95, 812}, true}), R"({"killed_pids":[95,812],"state_cleared":true})");
}

}  // namespace
}  // namespace vindle::colima
