#pragma once
// UTF-8 checks for the texts that come from files and from `colima`.

#include <cstddef>
#include <string>
#include <string_view>

namespace vindle::colima {

bool valid_utf8(std::string_view bytes);

// The bytes as text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Where to cut `s` to keep at most `max` bytes: `max`, or a little less where that would split a
// UTF-8 sequence (its whole length when it is no longer).
std::size_t utf8_prefix(std::string_view s, std::size_t max);

// `s` without Unicode White_Space at either end.
std::string_view trim_unicode_space(std::string_view s);

}  // namespace vindle::colima
