#include "docker/client.hpp"
#include "json/decode.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace vindle::docker {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

using UnixStream = beast::basic_stream<asio::local::stream_protocol>;
using TcpStream = beast::tcp_stream;
using AnyStream = std::variant<UnixStream, TcpStream>;

constexpr std::size_t PIECE_SIZE = 64 * 1024;
constexpr std::size_t READ_BUFFER = 64 * 1024;
// What the read buffer may hold: bytes the parser has not finished with, which past the head (8 KiB
// at most) are a chunk's size line, its extensions or the trailer. The engine's are a few bytes; a
// line that never ends must not grow the buffer without bound.
constexpr std::size_t READ_BUFFER_LIMIT = 64 * 1024;
// A single answer is held whole: far above the biggest real one (ten thousand containers are ~14 MB),
// low enough that an engine sending without end cannot take the machine's memory.
constexpr std::size_t ANSWER_LIMIT = 256 * 1024 * 1024;
static_assert(std::has_single_bit(ANSWER_LIMIT));

bool path_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(path), ec);  // follows symbolic links
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

void percent(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0xF];
}

void form_component(std::string& out, std::string_view s) {
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '*')
      out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else percent(out, c);
  }
}

std::string io_text(std::string_view step, const error_code& ec) {
  if (ec == beast::error::timeout) return "Timeout error";
  if (ec == http::error::buffer_overflow) return std::string(step) + ": line limit exceeded";
  return std::string(step) + ": " + ec.message();
}

std::unexpected<ClientError> io_error(std::string_view step, const error_code& ec) {
  return client_error(ec == beast::error::timeout ? ClientError::Kind::timeout : ClientError::Kind::io,
                      io_text(step, ec));
}

std::unexpected<ClientError> io_error(std::string text) { return client_error(ClientError::Kind::io, std::move(text)); }

std::unexpected<ClientError> status_error(unsigned status, std::string_view body) {
  return client_error(ClientError::Kind::status, status_error_text(status, body));
}

// Room for `more` bytes in a body that stays within the bound: the room doubles as a string's does,
// but never past the bound (the bound is a power of two), so a body cut there has held no more.
void make_room(std::string& text, std::size_t more) {
  if (text.capacity() - text.size() < more)
    text.reserve(std::min<std::size_t>(std::bit_ceil(text.size() + more), ANSWER_LIMIT));
}

// A head that declares a body over the limit is refused while it is read: still the body's fault.
std::unexpected<ClientError> head_error(const error_code& ec) {
  return io_error(ec == http::error::body_limit ? "read body" : "read response", ec);
}

bool is_success(unsigned status) { return (status >= 200 && status <= 299) || status == 304 || status == 101; }

// host:port, the port required; "[::1]:2375" for IPv6.
ClientResult<std::pair<std::string, std::string>> split_address(std::string_view address) {
  auto slash = address.find('/');
  if (slash != std::string_view::npos) address = address.substr(0, slash);
  std::string_view host, port;
  if (address.starts_with('[')) {
    auto close = address.find(']');
    if (close == std::string_view::npos || close + 1 >= address.size() || address[close + 1] != ':')
      return io_error("invalid address: " + std::string(address));
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return io_error("invalid address: " + std::string(address));
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  unsigned value = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc() || p != port.data() + port.size() || value > 65535)
    return io_error("invalid address: " + std::string(address));
  return std::pair{std::string(host), std::string(port)};
}

// Points a closer at a socket while it connects: a close then fails the connect as cancelled.
struct Hold {
  StreamCloser* closer;
  template <class S>
  Hold(StreamCloser* c, S& stream) : closer(c) {
    if (closer) closer->hold([&stream] { stream.close(); });
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    if (closer) closer->release();
  }
};

// Opens the socket; the head limit starts here and runs until the headers are in.
asio::awaitable<ClientResult<AnyStream>> open_socket(const Connection& connection, asio::steady_timer::duration limit,
                                                     StreamCloser* closer = nullptr) {
  auto ex = co_await asio::this_coro::executor;
  error_code ec;
  if (const auto* unix_path = std::get_if<UnixTransport>(&connection.transport)) {
    if (!path_exists(unix_path->path)) co_return io_error("Socket not found: " + unix_path->path);
    asio::local::stream_protocol::endpoint endpoint;
    try {
      endpoint = asio::local::stream_protocol::endpoint(unix_path->path);
    } catch (const boost::system::system_error& e) { co_return io_error("connect " + unix_path->path, e.code()); }
    UnixStream stream(ex);
    Hold hold(closer, stream);
    stream.expires_after(limit);
    co_await stream.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return io_error("connect " + unix_path->path, ec);
    co_return AnyStream(std::in_place_type<UnixStream>, std::move(stream));
  }
  const auto& address = std::get<TcpTransport>(connection.transport).address;
  auto parts = split_address(address);
  if (!parts) co_return std::unexpected(parts.error());
  asio::ip::tcp::resolver resolver(ex);
  auto results =
      co_await resolver.async_resolve(parts->first, parts->second, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return io_error("resolve " + address, ec);
  TcpStream stream(ex);
  Hold hold(closer, stream);
  if (closer && closer->closed()) co_return io_error("connect " + address, asio::error::operation_aborted);
  stream.expires_after(limit);
  co_await stream.async_connect(results, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return io_error("connect " + address, ec);
  co_return AnyStream(std::in_place_type<TcpStream>, std::move(stream));
}

std::string host_header(const Connection& connection) {
  if (const auto* tcp = std::get_if<TcpTransport>(&connection.transport)) {
    auto slash = tcp->address.find('/');
    return tcp->address.substr(0, slash);
  }
  return "localhost";
}

asio::awaitable<ClientResult<void>> send_request(AnyStream& any, const Connection& connection, const Request& request) {
  auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) co_return io_error("unknown method: " + request.method);
  http::request<http::empty_body> req{verb, request_target(request), 11};
  req.set(http::field::host, host_header(connection));
  req.set(http::field::user_agent, "colima-vindle");
  req.set(http::field::connection, "close");
  error_code ec;
  co_await std::visit(
      [&](auto& stream) -> asio::awaitable<void> {
        co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
      },
      any);
  if (ec) co_return io_error("send request", ec);
  co_return ClientResult<void>{};
}

using HeadParser = http::response_parser<http::empty_body>;

// The head of the final answer, into a parser of its own that the body's parser is then made
// from. An interim answer ("100 Continue" and the like; 101 is final) is passed over; a peer that
// sends them without end is stopped by the head's time limit.
asio::awaitable<error_code> read_head(AnyStream& any, beast::flat_buffer& buffer, std::optional<HeadParser>& head,
                                      boost::optional<std::uint64_t> body_limit) {
  for (;;) {
    head.emplace();
    head->body_limit(body_limit);
    error_code ec;
    co_await std::visit(
        [&](auto& stream) -> asio::awaitable<void> {
          co_await http::async_read_header(stream, buffer, *head, asio::redirect_error(asio::use_awaitable, ec));
        },
        any);
    if (ec) co_return ec;
    auto status = head->get().result_int();
    if (status < 100 || status > 199 || status == 101) co_return ec;
  }
}

// Reads on into `parser`: to the end of the message (or until its buffer body is full), or with
// `once` for one read's worth.
template <class Parser>
asio::awaitable<error_code> read_rest(AnyStream& any, beast::flat_buffer& buffer, Parser& parser, bool once = false) {
  error_code ec;
  co_await std::visit(
      [&](auto& stream) -> asio::awaitable<void> {
        if (once) co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        else co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      },
      any);
  co_return ec;
}

// The rest of a body of `length` bytes after its head: what the head's read already holds, then
// the socket's bytes read into place.
asio::awaitable<error_code> read_known_length(AnyStream& any, beast::flat_buffer& buffer, std::size_t length,
                                              std::string& body) {
  std::size_t held = 0;
  // Every byte is written before it is used: no need to clear the room first. (g++ 12's library
  // may offer more room than asked for, so the length is given back as asked.)
  body.resize_and_overwrite(length, [&](char* out, std::size_t) {
    held = asio::buffer_copy(asio::buffer(out, length), buffer.data());
    return length;
  });
  buffer.consume(held);
  error_code ec;
  if (held < length) {
    co_await std::visit(
        [&](auto& stream) -> asio::awaitable<void> {
          co_await asio::async_read(stream, asio::buffer(body.data() + held, length - held),
                                    asio::redirect_error(asio::use_awaitable, ec));
        },
        any);
    // The engine hung up before the end: the HTTP reader's word for a cut message.
    if (ec == asio::error::eof) ec = http::error::partial_message;
  }
  co_return ec;
}

void expires(AnyStream& any, std::optional<asio::steady_timer::duration> limit) {
  std::visit(
      [&](auto& stream) {
        if (limit) stream.expires_after(*limit);
        else stream.expires_never();
      },
      any);
}

// The exchange of one single answer. `total` set: one limit for the whole exchange (head and body).
asio::awaitable<ClientResult<std::string>> exchange(const Connection& connection, const Request& request,
                                                    std::optional<asio::steady_timer::duration> total) {
  auto stream = co_await open_socket(connection, total.value_or(connection.head_limit));
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  if (auto sent = co_await send_request(*stream, connection, request); !sent)
    co_return std::unexpected(std::move(sent.error()));
  beast::flat_buffer buffer(READ_BUFFER_LIMIT);
  // Beast reads as much as the buffer has room for: without this it would read 512 bytes at a time.
  buffer.reserve(READ_BUFFER);
  std::optional<HeadParser> head;
  if (auto ec = co_await read_head(*stream, buffer, head, ANSWER_LIMIT)) co_return head_error(ec);
  http::response_parser<http::string_body> parser(std::move(*head));
  if (!total) expires(*stream, std::nullopt);
  std::string body;
  if (!parser.is_done() && parser.content_length() && !parser.chunked()) {
    // A body of known length goes straight from the socket into its string: no second copy, and
    // each read takes all that the socket holds.
    if (auto ec = co_await read_known_length(*stream, buffer, static_cast<std::size_t>(*parser.content_length()), body))
      co_return io_error("read body", ec);
  } else {
    // Chunked, or to the end of the connection.
    auto& text = parser.get().body();
    while (!parser.is_done()) {
      make_room(text, 2 * READ_BUFFER);
      if (auto ec = co_await read_rest(*stream, buffer, parser, true)) co_return io_error("read body", ec);
    }
    body = std::move(text);
  }
  auto status = parser.get().result_int();
  if (!is_success(status)) co_return status_error(status, body);
  co_return body;
}

}  // namespace

// ---- handles -------------------------------------------------------------------------------------

ClientResult<Connection> unix_connection(std::string path) {
  if (!path_exists(path)) return io_error("Socket not found: " + path);
  return Connection{UnixTransport{std::move(path)}};
}

Connection tcp_connection(std::string address) { return Connection{TcpTransport{std::move(address)}}; }

// ---- requests ------------------------------------------------------------------------------------

Query& Query::add(std::string_view key, std::string_view value) {
  pairs_.emplace_back(std::string(key), std::string(value));
  return *this;
}
Query& Query::add(std::string_view key, bool value) { return add(key, std::string_view(value ? "true" : "false")); }
Query& Query::add(std::string_view key, std::int64_t value) {
  return add(key, std::string_view(std::to_string(value)));
}

std::string Query::encode() const {
  std::string out;
  for (const auto& [k, v] : pairs_) {
    if (!out.empty()) out += '&';
    form_component(out, k);
    out += '=';
    form_component(out, v);
  }
  return out;
}

std::string path_segment(std::string_view text) {
  // A segment of dots alone would be read as "here" or "up one level".
  bool only_dots = !text.empty() && text.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c) && !(only_dots && c == '.')) out += static_cast<char>(c);
    else percent(out, c);
  }
  return out;
}

std::string request_target(const Request& request) {
  std::string target = "/v";
  target += DOCKER_API_VERSION;
  target += request.path;
  if (!request.query.empty()) {
    target += '?';
    target += request.query.encode();
  }
  return target;
}

std::string status_error_text(unsigned status, std::string_view body) {
  std::string message;
  if (!body.empty()) {
    try {
      auto doc = nlohmann::json::parse(body);
      auto it = doc.is_object() ? doc.find("message") : doc.end();
      if (doc.is_object() && it != doc.end() && it->is_string()) message = it->get<std::string>();
      else message = std::string(body);
    } catch (const nlohmann::json::exception& e) { return json::reader_text(e.what()); }
  }
  return "Docker responded with status code " + std::to_string(status) + ": " + message;
}

asio::awaitable<ClientResult<std::string>> fetch(Connection connection, Request request) {
  co_return co_await exchange(connection, request, std::nullopt);
}

asio::awaitable<std::optional<ClientResult<std::string>>> fetch_within(Connection connection, Request request,
                                                                       std::chrono::steady_clock::duration limit) {
  auto r = co_await exchange(connection, request, limit);
  if (!r && r.error().kind == ClientError::Kind::timeout) co_return std::nullopt;
  co_return r;
}

// ---- streams -------------------------------------------------------------------------------------

void StreamCloser::close() {
  closed_ = true;
  if (close_) close_();
}

struct BodyStream::State {
  AnyStream stream;
  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  std::shared_ptr<StreamCloser> closer;
  std::string content_type;
  std::string piece;

  ~State() {
    if (closer) closer->release();
  }
};

BodyStream::BodyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
BodyStream::BodyStream(BodyStream&&) noexcept = default;
BodyStream& BodyStream::operator=(BodyStream&&) noexcept = default;
BodyStream::~BodyStream() = default;

std::string_view BodyStream::content_type() const { return state_->content_type; }

asio::awaitable<ClientResult<std::optional<std::string>>> BodyStream::next() {
  auto& s = *state_;
  for (;;) {
    if (s.parser.is_done()) co_return std::optional<std::string>{};
    auto& body = s.parser.get().body();
    body.data = s.piece.data();
    body.size = s.piece.size();
    auto ec = co_await read_rest(s.stream, s.buffer, s.parser, true);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return io_error("read body", ec);
    // A read stops at the end of a chunk; the chunks already read in go out with it, so that a
    // stream of small chunks costs a read per buffer, not per chunk.
    while (!s.parser.is_done() && body.size > 0 && s.buffer.size() > 0) {
      boost::system::error_code more;
      std::size_t used = s.parser.put(s.buffer.data(), more);
      s.buffer.consume(used);
      if (more == http::error::need_more || more == http::error::need_buffer) break;
      if (more) co_return io_error("read body", more);
      if (used == 0) break;
    }
    std::size_t n = s.piece.size() - body.size;
    if (n > 0) co_return std::optional<std::string>(std::in_place, s.piece.data(), n);
  }
}

asio::awaitable<ClientResult<BodyStream>> open_stream(Connection connection, Request request,
                                                      std::shared_ptr<StreamCloser> closer) {
  const auto aborted = io_error("connect", asio::error::operation_aborted);
  if (closer && closer->closed()) co_return aborted;
  auto stream = co_await open_socket(connection, connection.head_limit, closer.get());
  if (!stream) co_return std::unexpected(std::move(stream.error()));
  if (closer && closer->closed()) co_return aborted;
  if (closer) closer->hold([&any = *stream] { std::visit([](auto& s) { s.close(); }, any); });
  beast::flat_buffer buffer(READ_BUFFER_LIMIT);
  buffer.reserve(READ_BUFFER);
  std::optional<HeadParser> head;
  if (auto sent = co_await send_request(*stream, connection, request); !sent) {
    if (closer) closer->release();
    co_return std::unexpected(std::move(sent.error()));
  }
  auto head_ec = co_await read_head(*stream, buffer, head, boost::none);
  if (closer) closer->release();
  if (head_ec) co_return head_error(head_ec);
  auto state = std::unique_ptr<BodyStream::State>(
      new BodyStream::State{std::move(*stream),
                            std::move(buffer),
                            http::response_parser<http::buffer_body>(std::move(*head)),
                            closer,
                            {},
                            {}});
  if (closer) closer->hold([&any = state->stream] { std::visit([](auto& s) { s.close(); }, any); });
  expires(state->stream, std::nullopt);
  auto status = state->parser.get().result_int();
  if (!is_success(status)) {
    // A refusal: its body is the engine's message.
    std::string body;
    std::string chunk(PIECE_SIZE, '\0');
    while (!state->parser.is_done()) {
      auto& b = state->parser.get().body();
      b.data = chunk.data();
      b.size = chunk.size();
      auto ec = co_await read_rest(state->stream, state->buffer, state->parser);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return io_error("read body", ec);
      std::size_t n = chunk.size() - b.size;
      if (body.size() + n > ANSWER_LIMIT) co_return io_error("read body", http::error::body_limit);
      make_room(body, n);
      body.append(chunk.data(), n);
    }
    co_return status_error(status, body);
  }
  auto it = state->parser.get().find(http::field::content_type);
  if (it != state->parser.get().end()) state->content_type = std::string(it->value());
  state->piece.resize(PIECE_SIZE);
  co_return BodyStream(std::move(state));
}

}  // namespace vindle::docker
