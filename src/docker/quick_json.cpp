/*
 * Holds the out-of-line parts of the quick reader: escape checking, unescaping, and skipping
 * numbers and whole values. escape_end checks each escape while Reader::text scans a string, and
 * unescape later resolves only texts that passed that check. skip_value walks nested containers
 * with a fixed stack of closing brackets instead of recursion. skip_number refuses numbers whose
 * size could reach the double limit, which leaves them to the full reader.
 */
#include "docker/quick_json.hpp"

namespace vindle::docker::quick {

namespace {

// -1 marks a byte that is not a hex digit, which stops hex4.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `h` (which has at least four bytes).
bool hex4(const char* h, std::uint32_t& v) {
  // For example, "00e9" builds 0, 0, 14 and then 14*16+9 = 233.
  v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(h[k]);
    if (d < 0) return false;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return true;
}

void put_utf8(std::string& out, std::uint32_t cp) {
  // For example, cp 0xE9 takes two bytes: 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Deeper nesting inside a skipped member is left to the full reader.
constexpr int SKIP_DEPTH = 256;

}  // namespace

namespace detail {

const char* escape_end(const char* q, const char* end) {
  // An escape needs at least the backslash and one more byte.
  if (end - q < 2) return nullptr;
  switch (q[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return q + 2;
    case 'u': break;
    default: return nullptr;
  }
  std::uint32_t cp;
  if (end - q < 6 || !hex4(q + 2, cp)) return nullptr;
  if (cp >= 0xDC00 && cp <= 0xDFFF) return nullptr;  // a lone low surrogate
  // A code point outside the surrogates takes six bytes.
  if (cp < 0xD800 || cp > 0xDBFF) return q + 6;
  std::uint32_t low;
  if (end - q < 12 || q[6] != '\\' || q[7] != 'u' || !hex4(q + 8, low) || low < 0xDC00 || low > 0xDFFF) return nullptr;
  return q + 12;
}

}  // namespace detail

// Relies on `raw` having passed Reader::text, because it makes no bounds or hex checks of its own.
void unescape(std::string_view raw, std::string& out) {
  out.clear();
  const char* q = raw.data();
  const char* e = raw.data() + raw.size();
  // `run` marks where the current stretch of plain bytes starts, so that each stretch is copied
  // with a single append.
  const char* run = q;
  for (; q < e; ++q) {
    if (*q != '\\') continue;
    out.append(run, static_cast<std::size_t>(q - run));
    ++q;
    switch (*q) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = 0, low = 0;
        hex4(q + 1, cp);
        q += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          hex4(q + 3, low);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          q += 6;
        }
        put_utf8(out, cp);
        break;
      }
      default: out += *q;  // '"', '\\' and '/' stand for themselves
    }
    run = q + 1;
  }
  out.append(run, static_cast<std::size_t>(e - run));
}

bool Reader::skip_number() {
  blanks();
  const char* q = p_;
  if (q < end_ && *q == '-') ++q;
  if (q >= end_) return false;
  // `magnitude` counts the integer digits, and the exponent then shifts it. For example, 12e306
  // gives 2+306 = 308 and is accepted, while 123e306 gives 309 and is refused.
  std::int64_t magnitude = 0;  // digits before the point
  if (*q == '0') {
    ++q;
    magnitude = 1;
  } else if (*q >= '1' && *q <= '9') {
    while (q < end_ && *q >= '0' && *q <= '9') ++q, ++magnitude;
  } else {
    return false;
  }
  if (q < end_ && *q == '.') {
    ++q;
    if (q >= end_ || *q < '0' || *q > '9') return false;
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
  }
  if (q < end_ && (*q == 'e' || *q == 'E')) {
    ++q;
    bool negative = false;
    if (q < end_ && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q >= end_ || *q < '0' || *q > '9') return false;
    std::int64_t exponent = 0;
    while (q < end_ && *q >= '0' && *q <= '9') {
      // The exponent stops growing at 100000 so that a long run of digits cannot overflow it, but
      // every digit is still consumed.
      if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      ++q;
    }
    magnitude += negative ? -exponent : exponent;
  }
  // The full reader refuses a number too large for a double; below 1e308 it is always finite.
  if (magnitude > 308) return false;
  // The reader moves past the number only when it is accepted.
  p_ = q;
  return true;
}

bool Reader::skip_value() {
  // Iterative, so that deep nesting cannot exhaust the stack.
  char open[SKIP_DEPTH];
  int depth = 0;
  for (;;) {
    blanks();
    if (p_ >= end_) return false;
    switch (*p_) {
      case '"':
        if (!skip_text()) return false;
        break;
      case '{':
      case '[': {
        char close = *p_ == '{' ? '}' : ']';
        ++p_;
        // An empty container closes at once and takes no slot.
        if (take(close)) break;
        if (depth == SKIP_DEPTH) return false;
        open[depth++] = close;
        // For an object, the first key and its colon come before the first value.
        if (close == '}' && (!skip_text() || !take(':'))) return false;
        continue;
      }
      case 't':
        if (!word("true", 4)) return false;
        break;
      case 'f':
        if (!word("false", 5)) return false;
        break;
      case 'n':
        if (!word("null", 4)) return false;
        break;
      default:
        if (!skip_number()) return false;
    }
    // After a value: close containers or go on to the next member or element.
    for (;;) {
      // Only when the outermost value is complete does the walk return true.
      if (depth == 0) return true;
      blanks();
      if (p_ >= end_) return false;
      char close = open[depth - 1];
      if (*p_ == ',') {
        ++p_;
        if (close == '}' && (!skip_text() || !take(':'))) return false;
        break;
      }
      // Anything other than a comma or the matching closer fails, so "[1}" is refused.
      if (*p_ != close) return false;
      ++p_;
      --depth;
    }
  }
}

}  // namespace vindle::docker::quick
