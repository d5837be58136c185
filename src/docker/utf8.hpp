#pragma once
// Well-formed UTF-8 as the engine's texts are checked: no overlong forms, no surrogates, nothing
// above U+10FFFF.

#include <cstddef>

namespace vindle::docker::utf8 {

// What a sequence's first byte allows: its length (0 when the byte cannot start one) and the range
// of its second byte; the bytes after the second are always 0x80..0xBF.
struct Lead {
  std::size_t len;
  unsigned char lo, hi;
};

constexpr Lead lead(unsigned char c) {
  if (c < 0x80) return {1, 0x80, 0xBF};
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  return {0, 0, 0};
}

// Whether `b` may stand at position `k` (1 or more) of a sequence that `l` starts.
constexpr bool continues(const Lead& l, std::size_t k, unsigned char b) {
  return k == 1 ? (b >= l.lo && b <= l.hi) : (b >= 0x80 && b <= 0xBF);
}

}  // namespace vindle::docker::utf8
