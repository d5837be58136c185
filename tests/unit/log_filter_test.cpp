/*
 * Tests how `log::Filter` turns a directive text such as "warn,Gtk=debug" into on/off answers for
 * a level and a target, which texts `Filter::parse` refuses, how `Filter::from_env` treats the
 * `VINDLE_LOG` variable, and how `format_record` lays out a record and its fields. Filter cases
 * parse a text once and then check several probes against it.
 */
#include "log/log.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vindle::log {
namespace {

// One query to the filter and the answer it must give.
struct Probe {
  Level level;
  const char* target;
  bool expected;
};

struct Case {
  const char* name;
  const char* text;
  std::vector<Probe> probes;
};

// A target three segments deep, used to check that a directive for an ancestor segment also covers
// it.
constexpr const char* kStatus = "colima_vindle_lib::colima::status";

TEST(LogFilter, ParsedDirectivesDecideEachRecord) {
  // In these cases, a bare level applies to any target no directive names. A target directive
  // covers whole "::" segments below it, so "colimax" is not under "colima". The longest matching
  // target wins whatever the order of the directives. Without a bare level, unnamed targets are
  // off, and empty text enables nothing.
  const Case cases[] = {
      {"bare info", "info", {{Level::info, kStatus, true}, {Level::warn, "Gtk", true}, {Level::debug, kStatus, false}}},
      {"empty text enables nothing",
       "",
       {{Level::error, kStatus, false}, {Level::error, "glib", false}, {Level::trace, "x", false}}},
      {"only commas and blanks enable nothing", " , ,", {{Level::error, kStatus, false}}},
      {"level names ignore case", "DeBuG", {{Level::debug, "x", true}, {Level::trace, "x", false}}},
      {"off silences everything", "off", {{Level::error, kStatus, false}}},
      {"target covers its descendants",
       "colima_vindle_lib::colima=debug",
       {{Level::debug, kStatus, true},
        {Level::debug, "colima_vindle_lib::colima", true},
        {Level::error, "colima_vindle_lib::docker", false},
        {Level::error, "colima_vindle_lib::colimax", false}}},
      {"most specific target wins over a wider one",
       "colima_vindle_lib=error,colima_vindle_lib::colima::status=trace",
       {{Level::trace, kStatus, true},
        {Level::warn, "colima_vindle_lib::colima::config", false},
        {Level::error, "colima_vindle_lib::colima::config", true}}},
      {"order does not change specificity",
       "colima_vindle_lib::colima::status=trace,colima_vindle_lib=error",
       {{Level::trace, kStatus, true}, {Level::warn, "colima_vindle_lib::tray", false}}},
      {"target directive beats the bare level",
       "trace,colima_vindle_lib::docker=off",
       {{Level::error, "colima_vindle_lib::docker::events", false}, {Level::trace, kStatus, true}}},
      {"bare level applies to other targets",
       "warn,Gtk=debug",
       {{Level::debug, "Gtk", true}, {Level::info, kStatus, false}, {Level::warn, kStatus, true}}},
      {"without a bare level other targets are off", "Gtk=info", {{Level::error, kStatus, false}}},
      {"blanks around parts are ignored",
       " warn , Gtk = debug ",
       {{Level::debug, "Gtk", true}, {Level::info, "x", false}}},
      {"domain names with dashes are targets", "GLib-GObject=warn", {{Level::warn, "GLib-GObject", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Filter::parse(c.text);
    ASSERT_TRUE(f.has_value()) << f.error();
    for (const auto& p : c.probes) {
      SCOPED_TRACE(p.target);
      // The level is printed as an int so a failure shows which probe broke.
      EXPECT_EQ(f->enabled(p.level, p.target), p.expected) << "level " << static_cast<int>(p.level);
    }
  }
}

TEST(LogFilter, InvalidTextsAreRefused) {
  // Refused: unknown level names such as "warning", an empty target or level, a blank inside a
  // target, and a second "=".
  const char* texts[] = {"verbose", "info,loud", "=info", "colima=", "colima=verbose", "a b=info", "x=y=z", "warning"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(Filter::parse(t).has_value());
  }
}

TEST(LogFilter, EnvironmentFallsBackToInfo) {
  struct EnvCase {
    const char* name;
    const char* value;  // null: unset
    bool info_enabled;
    bool debug_enabled;
  };
  // An unset or unparseable variable falls back to info. Empty text parses successfully, so it
  // enables nothing at all instead of falling back.
  const EnvCase cases[] = {
      {"absent", nullptr, true, false},
      {"invalid", "chatty", true, false},
      {"not text a filter knows", "\xff\xfe", true, false},
      {"empty", "", false, false},
      {"debug", "debug", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) setenv("VINDLE_LOG", c.value, 1);
    else unsetenv("VINDLE_LOG");
    auto f = Filter::from_env();
    EXPECT_EQ(f.enabled(Level::info, kStatus), c.info_enabled);
    EXPECT_EQ(f.enabled(Level::debug, kStatus), c.debug_enabled);
  }
  // The variable is cleared afterwards so later tests start from an unset environment.
  unsetenv("VINDLE_LOG");
}

}  // namespace
}  // namespace vindle::log

namespace vindle::log {
namespace {

TEST(LogRecord, FieldsStayReadableAndUnambiguous) {
  struct Case {
    const char* name;
    std::string value;
    const char* expected;
  };
  // A value is quoted when it is empty or contains a blank, a quote, a backslash, a control
  // character or "=". Inside the quotes, escapes keep it on one line. A path needs none of these,
  // so it stays bare.
  const Case cases[] = {
      {"plain", "42", "t: m k=42"},
      {"blank", "two words", "t: m k=\"two words\""},
      {"empty", "", "t: m k=\"\""},
      {"quote and backslash", "a\"b\\c", "t: m k=\"a\\\"b\\\\c\""},
      {"line break stays on one line", "a\nb\tc", "t: m k=\"a\\nb\\tc\""},
      {"equals sign", "a=b", "t: m k=\"a=b\""},
      {"path", "/home/u/.colima/default/docker.sock", "t: m k=/home/u/.colima/default/docker.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_record("t", "m", {{"k", c.value}}), c.expected);
  }
  // With no fields, nothing follows the message, not even a trailing blank.
  EXPECT_EQ(format_record("colima_vindle_lib::shell", "no fields", {}), "colima_vindle_lib::shell: no fields");
  EXPECT_EQ(format_record("t", "m", {{"a", "1"}, {"b", "2"}}), "t: m a=1 b=2");
}

}  // namespace
}  // namespace vindle::log
