#include "json/quote.hpp"

namespace vindle::json {

namespace {

// The escapes both forms share; nullptr for a byte each writes its own way.
const char* shared_escape(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: return nullptr;
  }
}

// `text` in double quotes: runs of bytes that `plain` lets through are copied whole, the shared
// escapes are written here, and `other` writes any other byte from the start of what is left and
// says how many bytes it took.
template <class Plain, class Other>
void append_escaped(std::string& out, std::string_view text, Plain plain, Other other) {
  out += '"';
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    if (const char* escape = shared_escape(c)) {
      out += escape;
      ++i;
    } else {
      i += other(text.substr(i));
    }
    run = i;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  append_escaped(
      out, text, [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; },
      [&out](std::string_view rest) -> std::size_t {
        auto c = static_cast<unsigned char>(rest.front());
        if (c == '\b') {
          out += "\\b";
        } else if (c == '\f') {
          out += "\\f";
        } else {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        }
        return 1;
      });
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  // The character's code in hex without leading zeros; every one written here is below 0x100.
  auto code = [&out](unsigned char value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u{";
    if (value >= 0x10) out += hex[value >> 4];
    out += hex[value & 0xF];
    out += '}';
  };
  append_escaped(
      out, text, [](unsigned char c) { return c >= 0x20 && c != '"' && c != '\\' && c != 0x7f && c != 0xc2; },
      [&](std::string_view rest) -> std::size_t {
        auto c = static_cast<unsigned char>(rest.front());
        if (c == '\0') {
          out += "\\0";
          return 1;
        }
        if (c < 0x20 || c == 0x7f) {
          code(c);
          return 1;
        }
        // 0xc2: U+0080..U+009F are two bytes in UTF-8, the second 0x80..0x9f.
        if (rest.size() > 1 && static_cast<unsigned char>(rest[1]) >= 0x80 &&
            static_cast<unsigned char>(rest[1]) <= 0x9f) {
          code(static_cast<unsigned char>(rest[1]));
          return 2;
        }
        out += static_cast<char>(c);
        return 1;
      });
  return out;
}

}  // namespace vindle::json
