#include "text/utf8.hpp"

namespace vindle::text {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

Sequence sequence_in(std::string_view s, std::size_t i) { return sequence_at(s.data() + i, s.data() + s.size()); }

// Unicode White_Space at `s[i]`: its length in bytes, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  unsigned c = b(i);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  if (c == 0xC2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && b(i + 1) == 0x9A && b(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(i + 1) == 0x80 &&
      ((b(i + 2) >= 0x80 && b(i + 2) <= 0x8A) || b(i + 2) == 0xA8 || b(i + 2) == 0xA9 || b(i + 2) == 0xAF))
    return 3;                                                       // U+2000..200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(i + 1) == 0x81 && b(i + 2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = sequence_in(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

void append_lossy_utf8(std::string& out, std::string_view bytes) {
  std::size_t i = 0, run = 0;  // valid bytes from `run` to `i` are appended in one piece
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = sequence_in(bytes, i);
    if (!seq.valid) {
      out.append(bytes.data() + run, i - run);
      out += REPLACEMENT;
      run = i + seq.length;
    }
    i += seq.length;
  }
  out.append(bytes.data() + run, bytes.size() - run);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy_utf8(out, bytes);
  return out;
}

std::size_t incomplete_utf8_tail(std::string_view bytes) {
  // Look back at most three bytes for a lead byte whose sequence runs past the end.
  for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    std::size_t i = bytes.size() - back;
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) return 0;
    if (c >= 0xC0) {
      const Sequence seq = sequence_in(bytes, i);
      // An invalid part that reaches the end is still incomplete, not wrong.
      return (!seq.valid && i + seq.length == bytes.size()) ? back : 0;
    }
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (!s.empty()) {
    std::size_t n = space_at(s, 0);
    if (!n) break;
    s.remove_prefix(n);
  }
  for (;;) {
    bool cut = false;
    for (std::size_t n : {1u, 2u, 3u}) {
      if (s.size() >= n && space_at(s, s.size() - n) == n) {
        s.remove_suffix(n);
        cut = true;
        break;
      }
    }
    if (!cut) break;
  }
  return s;
}

std::size_t utf8_prefix(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // A cut inside a sequence moves back to its lead byte, at most three places back.
  for (std::size_t at = max; at > 0 && max - at <= 3; --at) {
    if ((b(at) & 0xC0) != 0x80) return b(at) >= 0xC0 && at < max ? at : max;
  }
  return max;
}

}  // namespace vindle::text
