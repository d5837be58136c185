#pragma once
// Reading the engine's JSON answers and writing the replies: the record lists are taken element by
// element while the body is parsed, so no whole document of a big answer is ever held.

#include "docker/client.hpp"
#include "json/decode.hpp"
#include "json/quote.hpp"

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Decodes into `target`, or returns the decoding error from the enclosing function.
#define TRY_SET(target, expr)                               \
  do {                                                      \
    auto r_ = (expr);                                       \
    if (!r_) return std::unexpected(std::move(r_.error())); \
    target = std::move(*r_);                                \
  } while (0)

namespace vindle::docker {

using json::Json;

// "Failed to deserialize JSON: {}" around a decoding failure of a success body.
std::string deserialize_error(std::string_view reason);

// A success body that does not read as what was asked for.
inline std::unexpected<ClientError> decode_error(std::string text) {
  return client_error(ClientError::Kind::decode, std::move(text));
}

// Called for each completed element of a streamed list; an error ends the parse.
using ElementSink = std::function<json::Decoded<void>(std::string_view list, Json& element)>;

// Parses `body`. With `lists` empty the body must be an array and each of its elements goes to
// `sink`; otherwise the body must be an object and the elements of each member named in `lists`
// that is an array go to `sink` (under the member's name). Returns the rest of the document (a
// streamed array stays behind empty). Errors are the client's texts: the reader's own message for
// text that is not JSON, "Failed to deserialize JSON: {}" for a value that does not fit.
ClientResult<Json> parse_streaming(std::string_view body, std::initializer_list<std::string_view> lists,
                                   const ElementSink& sink);

// Member access for record decoding, with the reader's texts for wrong types and missing members.
// `optional_*`: absent or null gives nullopt.
json::Decoded<std::string> required_string(Json& object, std::string_view key);
json::Decoded<std::optional<std::string>> optional_string(Json& object, std::string_view key);
json::Decoded<std::int64_t> required_i64(const Json& object, std::string_view key);
json::Decoded<std::optional<std::int64_t>> optional_i64(const Json& object, std::string_view key);
// A map of texts; `nullable`: null gives the empty map. Kept in the engine's order.
using Labels = std::vector<std::pair<std::string, std::string>>;
json::Decoded<Labels> string_map(Json& value);
json::Decoded<std::vector<std::string>> string_list(Json& value);
json::Decoded<void> expect_object(const Json& value);

// Compact JSON output.
using json::append_quoted;  // `text` must be valid UTF-8
using json::quoted;
void append_labels(std::string& out, const Labels& labels);

}  // namespace vindle::docker
