#include "docker/quick_json.hpp"

#include "docker/streams.hpp"

#include <algorithm>
#include <cstring>

namespace vindle::docker::quick {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_utf8(std::string& out, std::uint32_t cp) {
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

// The raw span of a string's bytes must be valid UTF-8 without control characters.
bool clean_span(const char* b, const char* e) {
  bool high = false;
  for (const char* q = b; q < e; ++q) {
    auto c = static_cast<unsigned char>(*q);
    if (c < 0x20) return false;
    high |= c >= 0x80;
  }
  if (!high) return true;
  std::string_view s(b, static_cast<std::size_t>(e - b));
  return utf8_lossy(s) == s;
}

}  // namespace

bool Reader::literal(std::string_view word) {
  blanks();
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) return false;
  p_ += word.size();
  return true;
}

bool Reader::skip_string() { return scan_string(nullptr); }

bool Reader::string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

bool Reader::scan_string(std::string* out) {
  if (!take('"')) return false;
  const char* start = p_;
  const char* e;
  bool escaped = false;
  for (;;) {
    const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_)));
    if (!q) return false;
    // A quote preceded by an odd run of backslashes is escaped.
    std::size_t slashes = 0;
    for (const char* b = q; b > start && b[-1] == '\\'; --b) ++slashes;
    p_ = q + 1;
    escaped |= slashes > 0;
    if (slashes % 2 == 0) {
      e = q;
      break;
    }
  }
  if (!clean_span(start, e)) return false;
  if (!escaped && std::find(start, e, '\\') == e) {
    if (out) out->append(start, static_cast<std::size_t>(e - start));
    return true;
  }
  const char* run = start;
  auto hex4 = [&](const char* h, std::uint32_t& v) {
    if (e - h < 4) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = hex_digit(h[k]);
      if (d < 0) return false;
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return true;
  };
  for (const char* q = start; q < e; ++q) {
    if (*q != '\\') continue;
    if (out) out->append(run, static_cast<std::size_t>(q - run));
    ++q;
    if (q >= e) return false;
    char simple = 0;
    switch (*q) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (!hex4(q + 1, cp)) return false;
        q += 4;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (e - q < 7 || q[1] != '\\' || q[2] != 'u' || !hex4(q + 3, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          q += 6;
        }
        if (out) put_utf8(*out, cp);
        break;
      }
      default: return false;
    }
    if (simple && out) *out += simple;
    run = q + 1;
  }
  if (out) out->append(run, static_cast<std::size_t>(e - run));
  return true;
}

bool Reader::skip_number() {
  blanks();
  const char* q = p_;
  if (q < end_ && *q == '-') ++q;
  if (q >= end_) return false;
  if (*q == '0') {
    ++q;
  } else if (*q >= '1' && *q <= '9') {
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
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
    if (q < end_ && (*q == '+' || *q == '-')) ++q;
    if (q >= end_ || *q < '0' || *q > '9') return false;
    while (q < end_ && *q >= '0' && *q <= '9') ++q;
  }
  p_ = q;
  return true;
}

bool Reader::i64(std::int64_t& out) {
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

bool Reader::skip_value() {
  // Iterative, so that deep nesting cannot exhaust the stack.
  std::vector<char> open;
  for (;;) {
    blanks();
    if (p_ >= end_) return false;
    char c = *p_;
    if (c == '{' || c == '[') {
      ++p_;
      open.push_back(c);
      if (take(c == '{' ? '}' : ']')) {
        open.pop_back();
      } else if (c == '{') {
        if (!skip_string() || !take(':')) return false;
        continue;
      } else {
        continue;
      }
    } else if (c == '"') {
      if (!skip_string()) return false;
    } else if (c == 't') {
      if (!literal("true")) return false;
    } else if (c == 'f') {
      if (!literal("false")) return false;
    } else if (c == 'n') {
      if (!literal("null")) return false;
    } else if (!skip_number()) {
      return false;
    }
    // After a value: close containers or go on to the next member or element.
    for (;;) {
      if (open.empty()) return true;
      char top = open.back();
      if (take(',')) {
        if (top == '{' && (!skip_string() || !take(':'))) return false;
        break;
      }
      if (!take(top == '{' ? '}' : ']')) return false;
      open.pop_back();
    }
  }
}

int Reader::first_key(std::string& key) {
  if (take('}')) return 0;
  if (!string(key) || !take(':')) return -1;
  return 1;
}

int Reader::next_key(std::string& key) {
  if (take('}')) return 0;
  if (!take(',') || !string(key) || !take(':')) return -1;
  return 1;
}

}  // namespace vindle::docker::quick
