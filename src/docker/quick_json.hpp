#pragma once
// A strict, allocation-free reader for the engine's big list answers: it walks the text once,
// checks what it skips as strictly as the full reader would, hands out strings as views into the
// text, and gives up (false) on anything it is not sure of, so that the full reader can then decide
// and word the error. The hot steps are inline: the list walk calls them millions of times.

#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define VINDLE_QUICK_INLINE [[gnu::always_inline]] inline

namespace vindle::docker::quick {

// A string as it stands between its quotes; `escaped` when it holds a backslash. Checked when it
// was read: valid UTF-8, no raw control characters, only well-formed escapes.
struct Text {
  std::string_view raw;
  bool escaped = false;
};

// The value of a checked text, escapes resolved, into `out` (replaced).
void unescape(std::string_view raw, std::string& out);
// The value of `text`: its raw bytes, or when escaped its resolved value in `scratch`.
inline std::string_view value_of(const Text& text, std::string& scratch) {
  if (!text.escaped) return text.raw;
  unescape(text.raw, scratch);
  return scratch;
}

namespace detail {

// The first '"', '\\', control byte or byte of 0x80 and above at or after `q`; `end` when none.
VINDLE_QUICK_INLINE const char* next_special(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    // Signed compare: bytes of 0x80 and above are negative, so "below blank" takes them too.
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    if (int mask = _mm_movemask_epi8(hit)) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  for (; q < end; ++q) {
    auto c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return q;
  }
  return end;
}

// The end of the escape at `q` (a backslash); nullptr when it is not one the full reader takes.
const char* escape_end(const char* q, const char* end);

}  // namespace detail

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  VINDLE_QUICK_INLINE void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  VINDLE_QUICK_INLINE bool peek(char c) {
    blanks();
    return p_ < end_ && *p_ == c;
  }
  VINDLE_QUICK_INLINE bool take(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    blanks();
    return p_ == end_;
  }
  VINDLE_QUICK_INLINE bool null() { return word("null", 4); }

  VINDLE_QUICK_INLINE bool text(Text& out) {
    blanks();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = start;
    bool escaped = false;
    for (;;) {
      q = detail::next_special(q, end_);
      if (q == end_) return false;
      auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\') {
        escaped = true;
        q = detail::escape_end(q, end_);
      } else if (c < 0x20) {
        return false;
      } else {
        const auto seq = vindle::text::sequence_at(q, end_);  // a byte of 0x80 and above
        q = seq.valid ? q + seq.length : nullptr;
      }
      if (!q) return false;
    }
    out.raw = std::string_view(start, static_cast<std::size_t>(q - start));
    out.escaped = escaped;
    p_ = q + 1;
    return true;
  }
  VINDLE_QUICK_INLINE bool skip_text() {
    Text ignored;
    return text(ignored);
  }

  // A whole number in the signed 64-bit range; false for fractions, exponents and the rest.
  VINDLE_QUICK_INLINE bool i64(std::int64_t& out) {
    blanks();
    const char* q = p_;
    bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    if (q >= end_ || *q < '0' || *q > '9' || (*q == '0' && q + 1 < end_ && q[1] >= '0' && q[1] <= '9')) return false;
    std::uint64_t v = 0;
    int digits = 0;
    while (q < end_ && *q >= '0' && *q <= '9') {
      if (++digits > 18) return false;  // the full reader handles the edges of the range
      v = v * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
    }
    if (q < end_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
    out = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
    p_ = q;
    return true;
  }

  // Any one value, checked and thrown away.
  bool skip_value();

  // Object walk: call `first_key` after '{', then `next_key` after each member.
  // Returns 1 with `key` set (and the colon taken), 0 at the closing brace, -1 on error.
  VINDLE_QUICK_INLINE int first_key(Text& key) {
    if (take('}')) return 0;
    return text(key) && take(':') ? 1 : -1;
  }
  VINDLE_QUICK_INLINE int next_key(Text& key) {
    blanks();
    if (p_ < end_ && *p_ == ',') {
      ++p_;
      return text(key) && take(':') ? 1 : -1;
    }
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return 0;
    }
    return -1;
  }

 private:
  VINDLE_QUICK_INLINE bool word(const char* w, std::size_t n) {
    blanks();
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
    p_ += n;
    return true;
  }
  bool skip_number();

  const char* p_;
  const char* end_;
};

}  // namespace vindle::docker::quick
