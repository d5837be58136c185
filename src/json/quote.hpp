#pragma once
// Quoting text: as a JSON string for the replies, and the way the reader quotes a value in its
// error texts.

#include <string>
#include <string_view>

namespace vindle::json {

// `text` as a compact JSON string: \" \\ \n \r \t \b \f, \u00XX for the other control bytes, and
// everything else as it is (`text` must be valid UTF-8).
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);

// `text` as the reader quotes it: in double quotes, with \" \\ \n \r \t \0 and \u{..} for the other
// control characters (C0, DEL and C1); everything else as it is.
std::string debug_quoted(std::string_view text);

}  // namespace vindle::json
