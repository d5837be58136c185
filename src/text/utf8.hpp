#pragma once
// UTF-8 as the program checks and repairs the texts it is given (files, `colima`'s output, the
// engine's answers, paths): well-formed sequences only, so no overlong forms, no surrogates and
// nothing above U+10FFFF. A repair replaces each maximal invalid part (the bytes that could still
// have begun a valid sequence, or a single byte) by one U+FFFD, as WHATWG's decoder does.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle::text {

// What starts at one position: a well-formed sequence of `length` bytes, or (`valid` false) an
// invalid part of `length` bytes, at least one.
struct Sequence {
  std::size_t length;
  bool valid;
};

// The sequence at `p`, which lies before `end`. Inline: the engine's JSON reader runs it on every
// byte of 0x80 and above in its strings.
constexpr Sequence sequence_at(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  if (c < 0x80) return {1, true};
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range; those after it are always 0x80..0xBF
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c == 0xE0) {
    len = 3;
    lo = 0xA0;
  } else if (c == 0xED) {
    len = 3;
    hi = 0x9F;
  } else if (c >= 0xE1 && c <= 0xEF) {
    len = 3;
  } else if (c == 0xF0) {
    len = 4;
    lo = 0x90;
  } else if (c == 0xF4) {
    len = 4;
    hi = 0x8F;
  } else if (c >= 0xF1 && c <= 0xF3) {
    len = 4;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  for (; k < len && p + k < end; ++k) {
    const auto b = static_cast<unsigned char>(p[k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
  }
  return {k, k == len};
}

bool valid_utf8(std::string_view bytes);

// The bytes as text, each maximal invalid part replaced by U+FFFD.
void append_lossy_utf8(std::string& out, std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

// How many bytes at the end of `bytes` begin a sequence that more bytes could still complete (0 to
// 3): what a reader of a stream holds back until the next read.
std::size_t incomplete_utf8_tail(std::string_view bytes);

// `s` without Unicode White_Space at either end.
std::string_view trim_unicode_space(std::string_view s);

// Where to cut `s` to keep at most `max` bytes: `max`, or a little less where that would split a
// UTF-8 sequence (its whole length when it is no longer).
std::size_t utf8_prefix(std::string_view s, std::size_t max);

}  // namespace vindle::text
