// Checking and repairing UTF-8: every reader of outside bytes goes through these.
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vindle::text {
namespace {

using std::string;

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart) {
  struct Case {
    const char* name;
    string input;
    string expected;
  };
  // R is what lossy_utf8 must emit. A truncated sequence such as E2 80 gives a single R, while
  // overlong, surrogate and out-of-range sequences give one R per byte, e.g. the four bytes F4 90
  // 80 80 give four.
  const string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "hello\n", "hello\n"},
      {"ascii without line break", "abc", "abc"},
      {"valid multibyte", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x90\xB3", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x90\xB3"},
      {"dash and ellipsis", "\u2014\u2026", "\u2014\u2026"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"truncated three-byte", "a\xE2\x80z", "a" + R + "z"},
      {"truncated three-byte at the end", "a\xE2\x80", "a" + R},
      {"overlong", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated at the end", "ok\xF0\x9F\x90", "ok" + R},
      {"0xFF", "\xFF\xFE", R + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.input), c.expected);
    // valid_utf8 must agree with the repair: input is valid exactly when lossy_utf8 leaves it
    // unchanged.
    EXPECT_EQ(valid_utf8(c.input), c.input == c.expected);
  }
}

TEST(LossyUtf8, IncompleteTail) {
  struct Case {
    const char* name;
    string input;
    std::size_t tail;
  };
  // incomplete_utf8_tail counts the trailing bytes that could still form a character once more
  // bytes arrive. A stray continuation byte is invalid rather than incomplete, so it gives 0.
  const Case cases[] = {
      {"ascii", "abc", 0},
      {"two-byte lead", "ab\xC3", 1},
      {"three-byte, one to come", "ab\xE2\x80", 2},
      {"four-byte, one to come", "ab\xF0\x9F\x90", 3},
      {"complete", "ab\xF0\x9F\x90\xB3", 0},
      {"wrong, not incomplete", "ab\x80", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(incomplete_utf8_tail(c.input), c.tail);
  }
}

}  // namespace
}  // namespace vindle::text
