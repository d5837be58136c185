#pragma once
// A strict, allocation-light reader for the engine's big list answers: it walks the text once,
// skips the members nobody needs without building them, and gives up (nullopt / false) on anything
// it is not sure of, so that the full reader can then decide and word the error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::docker::quick {

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void blanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool peek(char c) {
    blanks();
    return p_ < end_ && *p_ == c;
  }
  bool take(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    blanks();
    return p_ == end_;
  }
  bool null() { return literal("null"); }

  // A string into `out` (escapes resolved); false for anything the full reader might see otherwise.
  bool string(std::string& out);
  bool skip_string();
  // A whole number in the signed 64-bit range; false for fractions, exponents and the rest.
  bool i64(std::int64_t& out);
  bool skip_value();

  // Object walk: call `first_key` after '{', then `next_key` after each member.
  // Returns 1 with `key` set, 0 at the closing brace, -1 on error.
  int first_key(std::string& key);
  int next_key(std::string& key);

 private:
  bool literal(std::string_view word);
  bool scan_string(std::string* out);
  bool skip_number();

  const char* p_;
  const char* end_;
};

}  // namespace vindle::docker::quick
